// Tangent frames: per-face directions of increasing u and v, grouped per vertex by agreement, summed per
// group, and made orthonormal against the vertex normal.
#include <Engine/Scene/TangentFrames.h>

#include <cmath>

namespace {

struct FaceFrame {
  D3DXVECTOR3 tangent;   // unit, or zero when the face's texture mapping is degenerate
  D3DXVECTOR3 binormal;  // unit, or zero
  D3DXVECTOR3 normal;    // unit geometric normal, or zero
  // Factor applied to the three directions when they are summed into a group: the triangle's area,
  // or 1 for equal votes.
  float weight;
};

// Very short vectors become exactly zero instead of being divided by almost nothing. The fallbacks
// below depend on this, because IsZero compares without a tolerance.
D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
  const float length = D3DXVec3Length(&v);
  return length > 1e-20f ? v / length : D3DXVECTOR3(0, 0, 0);
}

bool IsZero(const D3DXVECTOR3& v) {
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B. Example: e1 = (2,0,0) with
// (du,dv) = (1,0) and e2 = (0,2,0) with (0,1) give det = 1, tangent (1,0,0) and binormal (0,1,0).
FaceFrame FrameOf(const TangentVertex& a, const TangentVertex& b, const TangentVertex& c, bool byArea) {
  FaceFrame frame;
  const D3DXVECTOR3 e1 = b.position - a.position;
  const D3DXVECTOR3 e2 = c.position - a.position;
  const float du1 = b.u - a.u, dv1 = b.v - a.v;
  const float du2 = c.u - a.u, dv2 = c.v - a.v;
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &e1, &e2);
  const float area = 0.5f * D3DXVec3Length(&cross);
  frame.normal = Unit(cross);
  frame.weight = byArea ? area : 1.0f;
  const float det = du1 * dv2 - du2 * dv1;
  // The texture coordinates lie on a line or a point, so the system has no usable solution. Normal
  // and weight are already set, and the face still counts towards its group's normal.
  if (std::fabs(det) < 1e-12f) {
    frame.tangent = frame.binormal = D3DXVECTOR3(0, 0, 0);
  } else {
    // Unit removes the size of det, but its sign matters: a mirrored mapping has a negative det,
    // and both directions turn round with it.
    frame.tangent = Unit((e1 * dv2 - e2 * dv1) / det);
    frame.binormal = Unit((e2 * du1 - e1 * du2) / det);
  }
  return frame;
}

// Faces of one vertex that agree; their summed directions.
struct Group {
  D3DXVECTOR3 tangent{0, 0, 0};
  D3DXVECTOR3 binormal{0, 0, 0};
  D3DXVECTOR3 normal{0, 0, 0};
  std::vector<std::uint32_t> corners;  // positions in the triangle list
};

bool Agrees(const Group& group, const FaceFrame& face, const TangentFrameOptions& options) {
  // A face without a usable mapping, or a group that has none yet, constrains nothing.
  if (IsZero(face.tangent) || IsZero(group.tangent)) return true;
  const D3DXVECTOR3 t = Unit(group.tangent), b = Unit(group.binormal);
  // The limits are cosines, so 0.5 admits up to 60 degrees. The face is compared with the sum of
  // the group so far, which makes the grouping depend on the order of the faces.
  return D3DXVec3Dot(&t, &face.tangent) >= options.tangentCreaseCos &&
         D3DXVec3Dot(&b, &face.binormal) >= options.binormalCreaseCos;
}

// An arbitrary unit vector perpendicular to n.
D3DXVECTOR3 Perpendicular(const D3DXVECTOR3& n) {
  // Crossing with an axis almost parallel to n would give a vector near zero. If |n.x| is 0.9 or
  // more, |n.y| is at most about 0.44, so the y axis is well clear of n.
  const D3DXVECTOR3 axis = std::fabs(n.x) < 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
  D3DXVECTOR3 p;
  D3DXVec3Cross(&p, &n, &axis);
  return Unit(p);
}

// The substitute normals serve the frame alone; the vertex's own normal is not written back.
void Finish(TangentVertex* vertex, const Group& group) {
  D3DXVECTOR3 n = Unit(vertex->normal);
  if (IsZero(n)) n = Unit(group.normal);
  if (IsZero(n)) n = D3DXVECTOR3(0, 0, 1);
  // Gram-Schmidt against the normal.
  D3DXVECTOR3 t = group.tangent - n * D3DXVec3Dot(&n, &group.tangent);
  t = Unit(t);
  if (IsZero(t)) t = Perpendicular(n);
  // Needs the final t, since the parts along both n and t are taken out to leave b perpendicular
  // to the two.
  D3DXVECTOR3 b =
      group.binormal - n * D3DXVec3Dot(&n, &group.binormal) - t * D3DXVec3Dot(&t, &group.binormal);
  b = Unit(b);
  D3DXVECTOR3 nxt;
  D3DXVec3Cross(&nxt, &n, &t);
  if (IsZero(b)) b = nxt;
  vertex->tangent = t;
  vertex->binormal = b;
  // Tells whether b runs along n x t or against it. For n = (0,0,1) and t = (1,0,0) the cross
  // product is (0,1,0), so a binormal of (0,-1,0) gives -1.
  vertex->handedness = D3DXVec3Dot(&nxt, &b) >= 0.0f ? 1.0f : -1.0f;
}

}  // namespace

// Returns false, with nothing changed, when the list is not whole triangles or an index is out of
// range. Otherwise original vertices keep their indices, and copies for further groups are
// appended with their source in newToOld.
bool GenerateTangentFrames(std::vector<TangentVertex>* vertices, std::vector<std::uint32_t>* triangles,
                           std::vector<int>* newToOld, const TangentFrameOptions& options) {
  const size_t vertexCount = vertices->size();
  std::vector<std::uint32_t>& list = *triangles;
  if (list.size() % 3 != 0) return false;
  for (std::uint32_t index : list)
    if (index >= vertexCount) return false;

  const size_t faceCount = list.size() / 3;
  std::vector<FaceFrame> faces(faceCount);
  for (size_t f = 0; f < faceCount; ++f)
    faces[f] = FrameOf((*vertices)[list[3 * f]], (*vertices)[list[3 * f + 1]], (*vertices)[list[3 * f + 2]],
                       options.weightByArea);

  // Corners of each vertex, in triangle-list order.
  std::vector<std::uint32_t> start(vertexCount + 1, 0);
  for (std::uint32_t index : list) ++start[index + 1];
  // Turns the counts into offsets: the list {0,1,2, 2,1,3} gives start = {0,1,3,5,6}, so the
  // corners of vertex 1 are entries 1 and 2, which hold list positions 1 and 4.
  for (size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> corners(list.size());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < list.size(); ++i) corners[fill[list[i]]++] = static_cast<std::uint32_t>(i);
  }

  newToOld->resize(vertexCount);
  for (size_t v = 0; v < vertexCount; ++v) (*newToOld)[v] = static_cast<int>(v);

  std::vector<Group> groups;
  // Bounded by the original count, so the copies appended on the way are not visited themselves.
  for (size_t v = 0; v < vertexCount; ++v) {
    groups.clear();
    for (std::uint32_t c = start[v]; c < start[v + 1]; ++c) {
      const std::uint32_t corner = corners[c];
      const FaceFrame& face = faces[corner / 3];
      Group* target = nullptr;
      for (Group& group : groups)
        if (Agrees(group, face, options)) {
          target = &group;
          break;
        }
      if (!target) {
        groups.emplace_back();
        target = &groups.back();
      }
      target->tangent += face.tangent * face.weight;
      target->binormal += face.binormal * face.weight;
      target->normal += face.normal * face.weight;
      target->corners.push_back(corner);
    }
    // No triangle uses this vertex; the empty group makes Finish build an arbitrary frame around
    // its normal.
    if (groups.empty()) {
      Finish(&(*vertices)[v], Group());
      continue;
    }
    Finish(&(*vertices)[v], groups[0]);
    // The first group stays on the original vertex. If vertex 5 of 8 has two groups, the second
    // gets vertex 8, newToOld[8] = 5, and its corners in the triangle list are redirected to 8.
    for (size_t g = 1; g < groups.size(); ++g) {
      TangentVertex copy = (*vertices)[v];
      Finish(&copy, groups[g]);
      const std::uint32_t index = static_cast<std::uint32_t>(vertices->size());
      vertices->push_back(copy);
      newToOld->push_back(static_cast<int>(v));
      for (std::uint32_t corner : groups[g].corners) list[corner] = index;
    }
  }
  return true;
}
