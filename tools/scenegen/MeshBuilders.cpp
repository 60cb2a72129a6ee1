// Shape builders: prisms and boxes with bevels, walls with openings, gable roofs, lathes, the terrain with
// its pond, the water surface, the sky dome, billboards and trees.
#include "MeshBuilders.h"

#include <algorithm>
#include <cmath>

#include "Noise.h"

namespace scenegen {

namespace {

// Checks shape parameters and appends the resulting vertices and triangles to the caller's mesh; a
// bad parameter gives false and a message through Fail. BuildPrism carries BuildBox and
// BuildGableRoof, BuildLathe carries BuildSkyDome, and BuildTerrain carries BuildWaterSurface, so
// a change in one of the three reaches the shapes built on it. The checks run before the first
// vertex is added, so a refused shape leaves the mesh as it was. New vertices go after those
// already present, which is why triangle indices start from the vertex count found at that moment.
// Trees grow by recursion in TreeBuild, with bark and leaves in separate meshes.
constexpr float kPi = 3.14159265358979f;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool Finite(float v) {
  return std::isfinite(v);
}

float Cross2(const D3DXVECTOR2& a, const D3DXVECTOR2& b) {
  return a.x * b.y - a.y * b.x;
}

// Shoelace sum, above 0 for counter-clockwise corners. The square (0,0), (1,0), (1,1), (0,1) gives
// 1, and the reverse order gives -1.
float SignedArea(const std::vector<D3DXVECTOR2>& poly) {
  float a = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) a += Cross2(poly[i], poly[(i + 1) % poly.size()]);
  return a * 0.5f;
}

// Takes a counter-clockwise triangle. Points on an edge count as inside, so a corner that touches
// a candidate ear also blocks it.
bool InTriangle(const D3DXVECTOR2& p, const D3DXVECTOR2& a, const D3DXVECTOR2& b, const D3DXVECTOR2& c) {
  return Cross2(b - a, p - a) >= 0 && Cross2(c - b, p - b) >= 0 && Cross2(a - c, p - c) >= 0;
}

// Ear clipping of a simple counter-clockwise polygon into triangles of its corner numbers.
bool Triangulate(const std::vector<D3DXVECTOR2>& poly, std::vector<int>* tris) {
  // left holds the corners not yet cut off, as indices into poly, so the triangles keep the
  // numbering that AddCap uses for its vertices. Each pass cuts one ear or gives up, until three
  // corners remain for the last triangle.
  std::vector<int> left(poly.size());
  for (std::size_t i = 0; i < poly.size(); ++i) left[i] = static_cast<int>(i);
  std::size_t guard = 0;
  while (left.size() > 3) {
    if (++guard > poly.size() * poly.size() + 8) return false;
    bool clipped = false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const int ia = left[(i + left.size() - 1) % left.size()], ib = left[i],
                ic = left[(i + 1) % left.size()];
      const D3DXVECTOR2 &a = poly[ia], &b = poly[ib], &c = poly[ic];
      // In the roof section (-2,0), (-2,-1), (0,1), (2,-1), (2,0), (0,2), the corner (0,1) gives 2
      // * -2 - 2 * 2 = -8, so it is reflex and cannot be an ear.
      if (Cross2(b - a, c - b) <= 1e-9f) continue;  // reflex or flat corner
      bool empty = true;
      for (int j : left) {
        if (j == ia || j == ib || j == ic) continue;
        if (InTriangle(poly[j], a, b, c)) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      tris->insert(tris->end(), {ia, ib, ic});
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped) return false;
  }
  tris->insert(tris->end(), {left[0], left[1], left[2]});
  return true;
}

// Strict: three corners in a line also fail. Needs a counter-clockwise polygon, since clockwise
// turns give negative products.
bool Convex(const std::vector<D3DXVECTOR2>& poly) {
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const D3DXVECTOR2 &a = poly[i], &b = poly[(i + 1) % poly.size()], &c = poly[(i + 2) % poly.size()];
    if (Cross2(b - a, c - b) <= 0) return false;
  }
  return true;
}

D3DXVECTOR2 Unit2(const D3DXVECTOR2& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y);
  return l > 0 ? v / l : D3DXVECTOR2(0, 0);
}

D3DXVECTOR3 Unit3(const D3DXVECTOR3& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? v / l : D3DXVECTOR3(0, 0, 1);
}

// A polygon cap at height z facing up or down.
void AddCap(const std::vector<D3DXVECTOR2>& poly, const std::vector<int>& tris, float z, bool up, float minX,
            float minY, float uvScale, MeshData* out) {
  const auto base = static_cast<std::uint32_t>(out->vertices.size());
  const D3DXVECTOR3 n(0, 0, up ? 1.0f : -1.0f);
  for (const D3DXVECTOR2& p : poly) {
    Vertex v;
    v.pos = D3DXVECTOR3(p.x, p.y, z);
    v.normal = n;
    v.uv[0] = v.uv[1] = D3DXVECTOR2((p.x - minX) / uvScale, (p.y - minY) / uvScale);
    out->AddVertex(v);
  }
  // Both caps share one triangle list; the normal handed to AddTriangle is what tells the top from
  // the bottom.
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
    out->AddTriangle(base + static_cast<std::uint32_t>(tris[t]),
                     base + static_cast<std::uint32_t>(tris[t + 1]),
                     base + static_cast<std::uint32_t>(tris[t + 2]), n);
  }
}

}  // namespace

bool BuildPrism(const std::vector<D3DXVECTOR2>& outlineIn, float height, float bevel, float uvScale,
                MeshData* out, std::string* error) {
  if (outlineIn.size() < 3 || outlineIn.size() > static_cast<std::size_t>(kMaxSegments)) {
    return Fail(error, "an outline needs 3 to 256 points");
  }
  for (const D3DXVECTOR2& p : outlineIn) {
    if (!Finite(p.x) || !Finite(p.y)) return Fail(error, "outline point is not a number");
  }
  if (!Finite(height) || !(height > 0)) return Fail(error, "height must be above 0");
  if (!Finite(bevel) || bevel < 0 || 2 * bevel >= height)
    return Fail(error, "bevel must be below half the height");
  if (!Finite(uvScale) || !(uvScale > 0)) return Fail(error, "uvScale must be above 0");
  std::vector<D3DXVECTOR2> outline = outlineIn;
  const float area = SignedArea(outline);
  if (!(std::fabs(area) > 1e-6f)) return Fail(error, "outline has no area");
  // The outward wall normals and the inward inset below both assume counter-clockwise corners, so
  // a clockwise outline is turned round instead of refused.
  if (area < 0) std::reverse(outline.begin(), outline.end());
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const D3DXVECTOR2 d = outline[(i + 1) % outline.size()] - outline[i];
    // Covers the closing edge too. Neighbouring corners must be more than 0.0001 apart, as the
    // wall normals divide by the edge length.
    if (!(d.x * d.x + d.y * d.y > 1e-8f)) return Fail(error, "outline has repeated points");
  }
  if (bevel > 0 && !Convex(outline)) return Fail(error, "a bevel needs a convex outline");

  const std::size_t n = outline.size();
  std::vector<D3DXVECTOR2> inset = outline;
  if (bevel > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const D3DXVECTOR2 d0 = Unit2(outline[i] - outline[(i + n - 1) % n]);
      const D3DXVECTOR2 d1 = Unit2(outline[(i + 1) % n] - outline[i]);
      const D3DXVECTOR2 n0(-d0.y, d0.x), n1(-d1.y, d1.x);  // inward for a counter-clockwise outline
      // Shifts the corner until it is bevel away from both edges: k is 1 plus the cosine of the
      // turn, which is how far the sum of the two normals reaches along either of them. At a right
      // angle k = 1, so bevel 2 moves (0,0) to (2,2). Convexity keeps k above 0.
      const float k = 1.0f + n0.x * n1.x + n0.y * n1.y;
      inset[i] = outline[i] + (n0 + n1) * (bevel / k);
    }
    if (!Convex(inset) || !(SignedArea(inset) > 1e-6f))
      return Fail(error, "bevel is too large for the outline");
  }
  std::vector<int> tris;
  // The inset is cut up, not the outline, because the caps end where the bevel begins; without a
  // bevel the two are equal. This is the last check before out is touched.
  if (!Triangulate(inset, &tris)) return Fail(error, "outline is not a simple polygon");

  float minX = outline[0].x, minY = outline[0].y;
  for (const D3DXVECTOR2& p : outline) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
  }
  // Runs along the perimeter so that the texture continues from wall to wall: edges of 4 and 3
  // with uvScale 2 cover u from 0 to 2, then from 2 to 3.5.
  float u = 0;
  const float zLow = bevel, zHigh = height - bevel;
  for (std::size_t i = 0; i < n; ++i) {
    const D3DXVECTOR2 a = outline[i], b = outline[(i + 1) % n];
    const D3DXVECTOR2 d = b - a;
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // The right-hand side of the walking direction, which is outside for counter-clockwise
    // corners: an edge along +x gets (0,-1,0).
    const D3DXVECTOR3 side(d.y / len, -d.x / len, 0);
    const float u0 = u / uvScale, u1 = (u + len) / uvScale;
    const D3DXVECTOR3 wall[4] = {{a.x, a.y, zLow}, {b.x, b.y, zLow}, {b.x, b.y, zHigh}, {a.x, a.y, zHigh}};
    const D3DXVECTOR2 wallUv[4] = {
        {u0, zLow / uvScale}, {u1, zLow / uvScale}, {u1, zHigh / uvScale}, {u0, zHigh / uvScale}};
    out->AddQuad(wall, wallUv, side);
    if (bevel > 0) {
      const D3DXVECTOR2 ia = inset[i], ib = inset[(i + 1) % n];
      const D3DXVECTOR3 down[4] = {{ia.x, ia.y, 0}, {ib.x, ib.y, 0}, {b.x, b.y, zLow}, {a.x, a.y, zLow}};
      const D3DXVECTOR2 downUv[4] = {{u0, 0}, {u1, 0}, {u1, zLow / uvScale}, {u0, zLow / uvScale}};
      // The bevel goes in by as much as it goes down, so its normal lies halfway between those of
      // wall and cap.
      out->AddQuad(down, downUv, Unit3(side + D3DXVECTOR3(0, 0, -1)));
      const D3DXVECTOR3 up[4] = {
          {a.x, a.y, zHigh}, {b.x, b.y, zHigh}, {ib.x, ib.y, height}, {ia.x, ia.y, height}};
      const D3DXVECTOR2 upUv[4] = {
          {u0, zHigh / uvScale}, {u1, zHigh / uvScale}, {u1, height / uvScale}, {u0, height / uvScale}};
      out->AddQuad(up, upUv, Unit3(side + D3DXVECTOR3(0, 0, 1)));
    }
    u += len;
  }
  AddCap(inset, tris, 0, false, minX, minY, uvScale, out);
  AddCap(inset, tris, height, true, minX, minY, uvScale, out);
  return true;
}

bool BuildBox(const D3DXVECTOR3& size, float bevel, float uvScale, MeshData* out, std::string* error) {
  if (!Finite(size.x) || !Finite(size.y) || !(size.x > 0) || !(size.y > 0))
    return Fail(error, "box size must be above 0");
  // Oversized bevels are caught here, because a rectangle pushed past its centre in both
  // directions is again convex and counter-clockwise: at 2 by 2 with bevel 1.5 the corner (-1,-1)
  // would land on (0.5,0.5). Height, uvScale and the lower limit of bevel are left to BuildPrism.
  if (bevel * 2 >= std::min(size.x, size.y)) return Fail(error, "bevel must be below half the box size");
  const float hx = size.x * 0.5f, hy = size.y * 0.5f;
  return BuildPrism({{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}}, size.z, bevel, uvScale, out, error);
}

bool BuildWall(float width, float height, float thickness, const std::vector<Opening>& openings,
               float uvScale, MeshData* out, std::string* error) {
  if (!Finite(width) || !Finite(height) || !Finite(thickness) || !(width > 0) || !(height > 0) ||
      !(thickness > 0)) {
    return Fail(error, "wall width, height and thickness must be above 0");
  }
  if (!Finite(uvScale) || !(uvScale > 0)) return Fail(error, "uvScale must be above 0");
  if (openings.size() > 64) return Fail(error, "a wall takes at most 64 openings");
  // The edges of the openings cut the wall into a grid whose cells are wholly solid or wholly
  // open. For a 10 by 8 wall with a window at x 2 to 4 and z 3 to 5, xs is 0, 2, 4, 10 and zs is
  // 0, 3, 5, 8: nine cells, eight of them filled.
  std::vector<float> xs = {0, width}, zs = {0, height};
  for (const Opening& o : openings) {
    // z0 may be 0, so a door can reach the floor. The test negates the whole condition so that a
    // NaN fails it too.
    if (!(o.x0 > 0 && o.x1 > o.x0 && o.x1 < width && o.z0 >= 0 && o.z1 > o.z0 && o.z1 < height)) {
      return Fail(error, "an opening must lie inside the wall, leaving its sides and top");
    }
    xs.insert(xs.end(), {o.x0, o.x1});
    zs.insert(zs.end(), {o.z0, o.z1});
  }
  std::sort(xs.begin(), xs.end());
  // Edges shared by two openings would otherwise give cells of zero width.
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(zs.begin(), zs.end());
  zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
  const int nx = static_cast<int>(xs.size()) - 1, nz = static_cast<int>(zs.size()) - 1;
  // Tests the cell's centre, which lies clear of the cutting lines; a cell inside two overlapping
  // openings is simply empty. Cells beyond the grid count as empty too, which gives the wall its
  // outer side, top and bottom faces.
  auto filled = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= nx || j >= nz) return false;
    const float cx = (xs[i] + xs[i + 1]) * 0.5f, cz = (zs[j] + zs[j + 1]) * 0.5f;
    for (const Opening& o : openings) {
      if (cx > o.x0 && cx < o.x1 && cz > o.z0 && cz < o.z1) return false;
    }
    return true;
  };
  const float s = uvScale, t = thickness;
  for (int j = 0; j < nz; ++j) {
    for (int i = 0; i < nx; ++i) {
      if (!filled(i, j)) continue;
      const float x0 = xs[i], x1 = xs[i + 1], z0 = zs[j], z1 = zs[j + 1];
      // Texture rows run downward: v grows from the top of the wall.
      const float v0 = (height - z0) / s, v1 = (height - z1) / s;
      const D3DXVECTOR3 front[4] = {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1}};
      const D3DXVECTOR2 frontUv[4] = {{x0 / s, v0}, {x1 / s, v0}, {x1 / s, v1}, {x0 / s, v1}};
      out->AddQuad(front, frontUv, D3DXVECTOR3(0, -1, 0));
      const D3DXVECTOR3 back[4] = {{x1, t, z0}, {x0, t, z0}, {x0, t, z1}, {x1, t, z1}};
      // Counts from the other end so that the texture is not mirrored when seen from behind.
      const D3DXVECTOR2 backUv[4] = {
          {(width - x1) / s, v0}, {(width - x0) / s, v0}, {(width - x0) / s, v1}, {(width - x1) / s, v1}};
      out->AddQuad(back, backUv, D3DXVECTOR3(0, 1, 0));
      // Faces across the thickness are built where solid meets empty; between two filled cells
      // they would be hidden inside the wall.
      if (!filled(i - 1, j)) {
        const D3DXVECTOR3 q[4] = {{x0, t, z0}, {x0, 0, z0}, {x0, 0, z1}, {x0, t, z1}};
        const D3DXVECTOR2 uv[4] = {{t / s, v0}, {0, v0}, {0, v1}, {t / s, v1}};
        out->AddQuad(q, uv, D3DXVECTOR3(-1, 0, 0));
      }
      if (!filled(i + 1, j)) {
        const D3DXVECTOR3 q[4] = {{x1, 0, z0}, {x1, t, z0}, {x1, t, z1}, {x1, 0, z1}};
        const D3DXVECTOR2 uv[4] = {{0, v0}, {t / s, v0}, {t / s, v1}, {0, v1}};
        out->AddQuad(q, uv, D3DXVECTOR3(1, 0, 0));
      }
      if (!filled(i, j - 1)) {
        const D3DXVECTOR3 q[4] = {{x0, t, z0}, {x1, t, z0}, {x1, 0, z0}, {x0, 0, z0}};
        const D3DXVECTOR2 uv[4] = {{x0 / s, t / s}, {x1 / s, t / s}, {x1 / s, 0}, {x0 / s, 0}};
        out->AddQuad(q, uv, D3DXVECTOR3(0, 0, -1));
      }
      if (!filled(i, j + 1)) {
        const D3DXVECTOR3 q[4] = {{x0, 0, z1}, {x1, 0, z1}, {x1, t, z1}, {x0, t, z1}};
        const D3DXVECTOR2 uv[4] = {{x0 / s, 0}, {x1 / s, 0}, {x1 / s, t / s}, {x0 / s, t / s}};
        out->AddQuad(q, uv, D3DXVECTOR3(0, 0, 1));
      }
    }
  }
  return true;
}

bool BuildGableRoof(float span, float length, float rise, float thickness, float overhang, float uvScale,
                    MeshData* out, std::string* error) {
  if (!Finite(span) || !Finite(length) || !Finite(rise) || !Finite(thickness) || !Finite(overhang) ||
      !(span > 0) || !(length > 0) || !(rise > 0) || !(thickness > 0) || overhang < 0 || thickness >= rise) {
    return Fail(error, "roof span, length, rise and thickness must be above 0, thickness below the rise");
  }
  const float w = span * 0.5f;
  // The cross-section: a chevron, outer slopes up to the ridge, inner slopes one thickness lower.
  const std::vector<D3DXVECTOR2> section = {{-w, 0},         {-w, -thickness}, {0, rise - thickness},
                                            {w, -thickness}, {w, 0},           {0, rise}};
  // A separate mesh, since the transform below would otherwise also move what out already holds.
  MeshData roof;
  // The overhang lengthens the roof at both gable ends, not at the eaves. After the transform the
  // roof is centred on y = 0, with the ridge at z = rise.
  const float full = length + 2 * overhang;
  if (!BuildPrism(section, full, 0, uvScale, &roof, error)) return false;
  // Section x stays x, section y becomes z, the extrusion runs along y.
  D3DXMATRIX m(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, -full * 0.5f, 0, 1);
  roof.Transform(m);
  out->Append(roof);
  return true;
}

// Turns a profile of (radius, height) points about z. A profile that runs upward gets outward
// normals; inside flips them for shapes seen from within.
bool BuildLathe(const std::vector<D3DXVECTOR2>& profile, int segments, bool inside, MeshData* out,
                std::string* error) {
  if (profile.size() < 2 || profile.size() > static_cast<std::size_t>(kMaxSegments)) {
    return Fail(error, "a profile needs 2 to 256 points");
  }
  if (segments < 3 || segments > kMaxSegments) return Fail(error, "segments must be 3 to 256");
  const std::size_t n = profile.size();
  for (std::size_t k = 0; k < n; ++k) {
    const D3DXVECTOR2& p = profile[k];
    if (!Finite(p.x) || !Finite(p.y) || p.x < 0) return Fail(error, "profile radius must be 0 or more");
    if (p.x == 0 && k != 0 && k != n - 1) return Fail(error, "only the ends of a profile may have radius 0");
    if (k > 0) {
      const D3DXVECTOR2 d = p - profile[k - 1];
      if (!(d.x * d.x + d.y * d.y > 1e-8f)) return Fail(error, "profile has repeated points");
    }
  }
  if (n == 2 && profile[0].x == 0 && profile[1].x == 0) return Fail(error, "profile has no radius");
  // Distance along the profile, so that v follows the surface: 1 at the first point, 0 at the
  // last.
  std::vector<float> along(n, 0);
  for (std::size_t k = 1; k < n; ++k) {
    const D3DXVECTOR2 d = profile[k] - profile[k - 1];
    along[k] = along[k - 1] + std::sqrt(d.x * d.x + d.y * d.y);
  }
  const float sign = inside ? -1.0f : 1.0f;
  // Each profile segment has its own two rings, so profile corners stay sharp; around the axis the
  // normals are smooth.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const D3DXVECTOR2 tangent = Unit2(profile[k + 1] - profile[k]);
    // The tangent turned by a right angle: a vertical segment (0,1) gives (1,0), straight out, and
    // a flat one running outward, (1,0), gives (0,-1), straight down.
    const float nr = tangent.y * sign, nz = -tangent.x * sign;
    const auto base = static_cast<std::uint32_t>(out->vertices.size());
    for (std::size_t end = 0; end < 2; ++end) {
      const D3DXVECTOR2& p = profile[k + end];
      // One vertex more than segments: the last repeats the first position with the other end of
      // u, so the texture closes without running backwards. The remainder makes the two angles,
      // and so the positions, identical.
      for (int s = 0; s <= segments; ++s) {
        const float a = 2.0f * kPi * static_cast<float>(s % segments) / static_cast<float>(segments);
        Vertex v;
        v.pos = D3DXVECTOR3(p.x * std::cos(a), p.x * std::sin(a), p.y);
        v.normal = Unit3(D3DXVECTOR3(nr * std::cos(a), nr * std::sin(a), nz));
        const float u = static_cast<float>(s) / static_cast<float>(segments);
        v.uv[0] = v.uv[1] = D3DXVECTOR2(inside ? 1.0f - u : u, 1.0f - along[k + end] / along[n - 1]);
        out->AddVertex(v);
      }
    }
    const auto ring = static_cast<std::uint32_t>(segments + 1);
    for (int s = 0; s < segments; ++s) {
      const std::uint32_t a = base + static_cast<std::uint32_t>(s), b = a + 1, c = a + ring, d = c + 1;
      // The front of a face is the side its vertex normals point to.
      const D3DXVECTOR3 front = out->vertices[a].normal + out->vertices[b].normal + out->vertices[c].normal +
                                out->vertices[d].normal;
      // A ring at radius 0 has its vertices in one point, so one of the quad's two triangles would
      // have no area and is left out.
      if (profile[k].x == 0) {
        out->AddTriangle(a, c, d, front);
      } else if (profile[k + 1].x == 0) {
        out->AddTriangle(a, b, c, front);
      } else {
        out->AddTriangle(a, b, d, front);
        out->AddTriangle(a, d, c, front);
      }
    }
  }
  return true;
}

float TerrainHeight(const TerrainDesc& d, float x, float y) {
  float h =
      d.hills * (texgen::Fractal(x / d.hillScale + 17.0f, y / d.hillScale + 31.0f, 4, d.seed) - 0.5f) * 2.0f;
  if (d.pondRadius > 0) {
    const float r = std::sqrt((x - d.pondX) * (x - d.pondX) + (y - d.pondY) * (y - d.pondY));
    const float rim = d.pondRadius * 1.6f;
    if (r < rim) {
      // Hills flatten into a low bank around the pond.
      const float t = r / rim;
      // bank rises smoothly from 0 at the centre to 1 at the rim, so hills fade into a height of
      // 30. For a hill value of -40 at r = pondRadius, t is 0.625 and bank about 0.69, which gives
      // about -18; the lower limit then lifts that to 15.
      const float bank = 0.5f - 0.5f * std::cos(kPi * t);
      h = h * bank + 30.0f * (1.0f - bank);
      // Outside the hollow the bank stays above the water.
      if (r >= d.pondRadius) h = std::max(h, 15.0f);
    }
    // Full depth at the centre, easing to 0 at pondRadius; the centre itself lies at 30 -
    // pondDepth.
    if (r < d.pondRadius) h -= d.pondDepth * (0.5f + 0.5f * std::cos(kPi * r / d.pondRadius));
  }
  return h;
}

bool BuildTerrain(const TerrainDesc& d, MeshData* out, std::string* error) {
  if (!Finite(d.sizeX) || !Finite(d.sizeY) || !(d.sizeX > 0) || !(d.sizeY > 0))
    return Fail(error, "terrain size must be above 0");
  if (d.cells < 1 || d.cells > kMaxCells) return Fail(error, "terrain cells must be 1 to 200");
  if (!Finite(d.hills) || !Finite(d.hillScale) || !(d.hillScale >= 1) || !Finite(d.tiles) || !(d.tiles > 0) ||
      !Finite(d.pondRadius) || !Finite(d.pondDepth) || !Finite(d.pondX) || !Finite(d.pondY) ||
      d.pondRadius < 0) {
    return Fail(error, "terrain values must be numbers (hill scale 1 or more, tiles above 0)");
  }
  const int n = d.cells;
  const auto base = static_cast<std::uint32_t>(out->vertices.size());
  const float step = std::min(d.sizeX, d.sizeY) / static_cast<float>(n) * 0.5f;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(n),
                  v = static_cast<float>(j) / static_cast<float>(n);
      const float x = -d.sizeX * 0.5f + u * d.sizeX, y = -d.sizeY * 0.5f + v * d.sizeY;
      Vertex vx;
      vx.pos = D3DXVECTOR3(x, y, TerrainHeight(d, x, y));
      const float dx = TerrainHeight(d, x + step, y) - TerrainHeight(d, x - step, y);
      const float dy = TerrainHeight(d, x, y + step) - TerrainHeight(d, x, y - step);
      // The slope comes from TerrainHeight itself, half a cell to either side, not from
      // neighbouring vertices, so border vertices need no special case. Level ground gives
      // (0,0,1).
      vx.normal = Unit3(D3DXVECTOR3(-dx, -dy, 2 * step));
      // The first set repeats tiles times, while the second spans the terrain once; v is 0 at the
      // largest y.
      vx.uv[0] = D3DXVECTOR2(u * d.tiles, (1.0f - v) * d.tiles);
      vx.uv[1] = D3DXVECTOR2(u, 1.0f - v);
      out->AddVertex(vx);
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Rows have n + 1 vertices. With n = 2 and base 0, the cell i = 1, j = 1 has the corners 4,
      // 5, 7 and 8, split along 4 to 8.
      const std::uint32_t a = base + static_cast<std::uint32_t>(j * (n + 1) + i), b = a + 1;
      const std::uint32_t c = a + static_cast<std::uint32_t>(n + 1), e = c + 1;
      out->AddTriangle(a, b, e, D3DXVECTOR3(0, 0, 1));
      out->AddTriangle(a, e, c, D3DXVECTOR3(0, 0, 1));
    }
  }
  out->uvSets = 2;
  return true;
}

bool BuildWaterSurface(float sizeX, float sizeY, int cells, float tiles, MeshData* out, std::string* error) {
  TerrainDesc flat;
  flat.sizeX = sizeX;
  flat.sizeY = sizeY;
  flat.cells = cells;
  flat.hills = 0;
  flat.tiles = tiles;
  if (!BuildTerrain(flat, out, error)) return false;
  // BuildTerrain sets 2; the water declares the tiled set alone.
  out->uvSets = 1;
  return true;
}

bool BuildSkyDome(float radius, float lowest, int rings, int segments, MeshData* out, std::string* error) {
  if (!Finite(radius) || !(radius > 0) || !Finite(lowest) || lowest < 0 || lowest >= 90) {
    return Fail(error, "sky radius must be above 0 and its lowest ring 0 to 89 degrees below the horizon");
  }
  if (rings < 2 || rings > kMaxSegments) return Fail(error, "sky rings must be 2 to 256");
  std::vector<D3DXVECTOR2> profile;
  for (int k = rings; k >= 0; --k) {
    // From the lowest ring up to the zenith.
    const float e =
        (90.0f - static_cast<float>(k) * (90.0f + lowest) / static_cast<float>(rings)) * kPi / 180.0f;
    // Elevation goes from -lowest at k = rings to 90 degrees at k = 0: with 10 rings and lowest 10
    // the steps are 10 degrees. The zenith gets an exact 0, since a rounded cosine can come out
    // slightly negative, which BuildLathe refuses.
    profile.emplace_back(k == 0 ? 0.0f : radius * std::cos(e), radius * std::sin(e));
  }
  return BuildLathe(profile, segments, true, out, error);
}

bool BuildBillboard(float width, float height, float bottom, MeshData* out, std::string* error) {
  if (!Finite(width) || !Finite(height) || !Finite(bottom) || !(width > 0) || !(height > 0)) {
    return Fail(error, "billboard width and height must be above 0");
  }
  const float w = width * 0.5f;
  // Seen from +y (where a billboard's camera is) x runs to the left.
  const D3DXVECTOR3 p[4] = {
      {w, 0, bottom}, {-w, 0, bottom}, {-w, 0, bottom + height}, {w, 0, bottom + height}};
  // Puts the image's left edge at +w, so it reads the right way round from +y.
  const D3DXVECTOR2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  out->AddQuad(p, uv, D3DXVECTOR3(0, 1, 0));
  return true;
}

namespace {

// Grows a tree by recursion: Branch makes a tube and then its children, or leaf cards at the last
// level. These calls share one random generator, so adding, dropping or reordering a draw changes
// the rest of the tree for a given seed. desc is a reference and must outlive the struct.
struct TreeBuild {
  const TreeDesc& desc;
  texgen::Random random;
  MeshData* bark;
  MeshData* leaves;

  void Tube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float ra, float rb) {
    const D3DXVECTOR3 axis = Unit3(b - a);
    // A helper direction well away from the axis; a parallel one would give a zero cross product
    // and no usable ring. A vertical trunk takes x, which leads to e1 = (0,1,0) and e2 = (-1,0,0).
    D3DXVECTOR3 side = std::fabs(axis.z) < 0.9f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(1, 0, 0);
    D3DXVECTOR3 e1, e2;
    D3DXVec3Cross(&e1, &axis, &side);
    e1 = Unit3(e1);
    D3DXVec3Cross(&e2, &axis, &e1);
    const float len = std::sqrt((b - a).x * (b - a).x + (b - a).y * (b - a).y + (b - a).z * (b - a).z);
    const int sides = desc.sides;
    const auto base = static_cast<std::uint32_t>(bark->vertices.size());
    for (int end = 0; end < 2; ++end) {
      for (int s = 0; s <= sides; ++s) {
        const float ang = 2.0f * kPi * static_cast<float>(s % sides) / static_cast<float>(sides);
        const D3DXVECTOR3 radial = e1 * std::cos(ang) + e2 * std::sin(ang);
        Vertex v;
        v.pos = (end ? b : a) + radial * (end ? rb : ra);
        v.normal = radial;
        // v measures the length in circumferences, so bark keeps its proportions: radius 10 and
        // length 628 give about 10 repeats. Radii below 1 count as 1, which limits the repeats on
        // thin twigs.
        v.uv[0] = v.uv[1] = D3DXVECTOR2(static_cast<float>(s) / static_cast<float>(sides),
                                        end ? len / (2.0f * kPi * std::max(ra, 1.0f)) : 0.0f);
        bark->AddVertex(v);
      }
    }
    for (int s = 0; s < sides; ++s) {
      const std::uint32_t i0 = base + static_cast<std::uint32_t>(s), i1 = i0 + 1;
      const std::uint32_t j0 = i0 + static_cast<std::uint32_t>(sides + 1), j1 = j0 + 1;
      const D3DXVECTOR3 front = bark->vertices[i0].normal + bark->vertices[i1].normal;
      bark->AddTriangle(i0, i1, j1, front);
      bark->AddTriangle(i0, j1, j0, front);
    }
  }

  void LeafCards(const D3DXVECTOR3& at) {
    const float s = desc.leafSize * 0.5f;
    for (int c = 0; c < desc.leafCards; ++c) {
      const float yaw = random.Range(0, 2 * kPi), tilt = random.Range(-0.6f, 0.6f);
      const D3DXVECTOR3 right(std::cos(yaw), std::sin(yaw), 0);
      // Perpendicular to right whatever the yaw, so the card stays square; a tilt of 0.6 leans it
      // about 31 degrees.
      const D3DXVECTOR3 up = Unit3(D3DXVECTOR3(-std::sin(yaw) * tilt, std::cos(yaw) * tilt, 1));
      D3DXVECTOR3 normal;
      D3DXVec3Cross(&normal, &up, &right);
      normal = Unit3(normal);
      const D3DXVECTOR3 centre =
          at + D3DXVECTOR3(random.Range(-s, s), random.Range(-s, s), random.Range(-s, s) * 0.5f);
      const D3DXVECTOR3 p[4] = {centre - right * s - up * s, centre + right * s - up * s,
                                centre + right * s + up * s, centre - right * s + up * s};
      const D3DXVECTOR2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
      leaves->AddQuad(p, uv, normal);
    }
  }

  void Branch(const D3DXVECTOR3& start, const D3DXVECTOR3& dir, float length, float radius, int level) {
    const D3DXVECTOR3 end = start + dir * length;
    const float endRadius = radius * 0.6f;
    Tube(start, end, radius, endRadius);
    // Leaves end the recursion. Levels 3 and branches 4 make 1 + 4 + 16 = 21 tubes and 16 bunches
    // of leaves; levels 1 gives a bare trunk with leaves at its end.
    if (level + 1 >= desc.levels) {
      LeafCards(end);
      return;
    }
    for (int c = 0; c < desc.branches; ++c) {
      const float t = random.Range(0.55f, 0.95f);
      const D3DXVECTOR3 from = start + dir * (length * t);
      const float yaw =
          random.Range(0, 2 * kPi) + static_cast<float>(c) * 2.0f * kPi / static_cast<float>(desc.branches);
      const float lean = random.Range(0.5f, 0.9f);
      const D3DXVECTOR3 out(std::cos(yaw), std::sin(yaw), 0);
      // Mixes the parent's direction with a horizontal one and adds an upward pull. On a vertical
      // trunk, lean 0.5 goes 0.5 out and 0.85 up, and lean 0.9 goes 0.9 out and 0.45 up: about 30
      // to 63 degrees off the vertical.
      const D3DXVECTOR3 childDir = Unit3(dir * (1.0f - lean) + out * lean + D3DXVECTOR3(0, 0, 0.35f));
      // The parent's radius at the joint, so that the child starts thinner than the wood it grows
      // from: radius 10 and t = 0.75 give 7, and the child gets 3.85.
      const float r = radius + (endRadius - radius) * t;
      Branch(from, childDir, length * random.Range(0.45f, 0.65f), r * 0.55f, level + 1);
    }
  }
};

}  // namespace

bool BuildTree(const TreeDesc& desc, MeshData* bark, MeshData* leaves, std::string* error) {
  if (!Finite(desc.height) || !Finite(desc.radius) || !Finite(desc.leafSize) || !(desc.height > 0) ||
      !(desc.radius > 0) || !(desc.leafSize > 0)) {
    return Fail(error, "tree height, radius and leaf size must be above 0");
  }
  // These limits bound the recursion: 5 levels with 6 branches already make 1555 tubes and 1296
  // bunches of leaves.
  if (desc.levels < 1 || desc.levels > 5 || desc.branches < 1 || desc.branches > 6 || desc.sides < 3 ||
      desc.sides > 32 || desc.leafCards < 0 || desc.leafCards > 16) {
    return Fail(error, "tree levels 1-5, branches 1-6, sides 3-32, leaf cards 0-16");
  }
  TreeBuild build{desc, texgen::Random(desc.seed), bark, leaves};
  // The height is a guide, not an exact result: the trunk takes 0.55 of it, and the branches add a
  // random amount.
  build.Branch(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), desc.height * 0.55f, desc.radius, 0);
  leaves->uvSets = 1;
  return true;
}

}  // namespace scenegen
