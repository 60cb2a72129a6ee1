// The texture kinds: masonry, roofs, wood and bark, leaves, ground, the night sky, the moon and glows,
// windows, water ripples, normal maps of any relief, ghosts, fire frames, forest silhouettes, fog, rain.
// Coordinates u, v run over [0, 1) and every tiling kind wraps at the edges.
#include "TextureGen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "Noise.h"

namespace texgen {

namespace {

constexpr float kPi = 3.14159265358979f;

struct Rgba {
  float r, g, b, a;
};

using Shader = std::function<Rgba(float u, float v)>;

float Clamp01(float x) {
  return x < 0 ? 0 : (x > 1 ? 1 : x);
}
float Mix(float a, float b, float t) {
  return a + (b - a) * t;
}
Rgba Mix(const Rgba& a, const Rgba& b, float t) {
  return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)};
}
// Alpha is left alone, so shading a colour never changes its coverage.
Rgba Scale(const Rgba& c, float k) {
  return {c.r * k, c.g * k, c.b * k, c.a};
}
float SmoothStep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Tiling fractal noise over the unit square at a base frequency.
float Tile(float u, float v, int freq, int octaves, std::uint32_t seed) {
  // The frequency doubles as the period, so u = 1 lands on lattice column freq, which wraps to
  // column 0. Scaling u or v before the call changes how much of that period is covered.
  return Fractal(u * static_cast<float>(freq), v * static_cast<float>(freq), octaves, seed, freq);
}

// Relief of the masonry and roof kinds (0 deep joints .. 1 face), shared by colour and normal maps.
float StoneRelief(float u, float v, std::uint32_t seed, std::uint32_t* cell) {
  float d1, d2;
  Cells(u * 5.0f, v * 5.0f, seed, 5, &d1, &d2, cell);
  // The two distances are equal on the border between cells, so their difference is 0 there and
  // grows inward. A difference of 0.07 is halfway up the ramp from joint to face.
  const float edge = d2 - d1;
  return SmoothStep(0.02f, 0.12f, edge) * (0.85f + 0.15f * Tile(u, v, 16, 3, seed + 7));
}

float BrickRelief(float u, float v, std::uint32_t seed, std::uint32_t* cell) {
  const float rows = 8, cols = 4;
  const float y = v * rows;
  const int row = static_cast<int>(std::floor(y));
  const float x = u * cols + ((row & 1) ? 0.5f : 0.0f);
  const float fx = x - std::floor(x), fy = y - static_cast<float>(row);
  // The half-brick shift takes x up to 4.5 on odd rows, and the remainder joins the brick cut by
  // the edge: in row 1, u = 0.95 gives x = 4.3 and column 0, as does u = 0.05 with x = 0.7. Both
  // halves then get the same tint.
  const int col = static_cast<int>(std::floor(x)) % static_cast<int>(cols);
  if (cell) *cell = static_cast<std::uint32_t>(row * 16 + col) * 2654435761U ^ seed;
  // Bricks are 1/4 wide and 1/8 high, so the factors 4 and 2 turn both distances into 16 times the
  // distance in texture units. Upright and level joints come out equally thick; change the factors
  // along with rows or cols.
  const float joint = std::min(std::min(fx, 1 - fx) * 4.0f, std::min(fy, 1 - fy) * 2.0f);
  return SmoothStep(0.05f, 0.2f, joint) * (0.9f + 0.1f * Tile(u, v, 32, 2, seed + 3));
}

float RoofRelief(float u, float v, std::uint32_t seed, std::uint32_t* cell) {
  const float rows = 10, cols = 8;
  const float y = v * rows;
  const int row = static_cast<int>(std::floor(y));
  const float x = u * cols + ((row & 1) ? 0.5f : 0.0f);
  const float fx = x - std::floor(x), fy = y - static_cast<float>(row);
  if (cell)
    *cell = static_cast<std::uint32_t>(row * 64 + static_cast<int>(std::floor(x))) * 2246822519U ^ seed;
  // Each tile is thickest at its lower edge and overlaps the row below.
  const float round = std::sin(kPi * fx);
  // Height climbs down the tile with fy: 0.25 at the top, and at the lower edge 0.85 in the middle
  // but 0.61 at the sides, before the noise is applied.
  return Clamp01(0.25f + 0.6f * fy * (0.6f + 0.4f * round)) * (0.9f + 0.1f * Tile(u, v, 24, 2, seed));
}

float BarkRelief(float u, float v, std::uint32_t seed) {
  const float ridges = Tile(u * 0.25f + 0.0f, v * 0.05f, 8, 4, seed);
  // Twelve upright streaks cross the width, and the slow noise shifts their phase by up to 6
  // radians so that they wander.
  const float streak = 0.5f + 0.5f * std::sin(u * 2 * kPi * 12 + ridges * 6);
  return Clamp01(0.3f + 0.5f * streak * ridges + 0.3f * Tile(u, v, 16, 3, seed + 5));
}

// Sums five sine waves with whole-number frequencies from 1 to 5, so each completes full cycles
// across the square and the sum tiles. The generator is seeded afresh on every call, which gives
// all texels the same waves; the order of the draws is part of the result. The sum can pass
// slightly outside 0 to 1, which does no harm because Normals uses only differences.
float RippleRelief(float u, float v, std::uint32_t seed) {
  float h = 0;
  Random r(seed);
  for (int k = 0; k < 5; ++k) {
    const int fx = static_cast<int>(r.Next() % 5) + 1, fy = static_cast<int>(r.Next() % 5) + 1;
    const float phase = r.Uniform() * 2 * kPi;
    h += std::sin(2 * kPi * (static_cast<float>(fx) * u + static_cast<float>(fy) * v) + phase) /
         static_cast<float>(k + 1);
  }
  return 0.5f + 0.25f * h;
}

// The seed goes to the same relief functions that the colour shaders call, so a brick texture and
// a normal map of brick made with one seed have matching joints. A new relief needs a branch here
// and an entry in the list in Generate.
float Relief(const std::string& kind, float u, float v, std::uint32_t seed) {
  if (kind == "stone") return StoneRelief(u, v, seed, nullptr);
  if (kind == "brick") return BrickRelief(u, v, seed, nullptr);
  if (kind == "roof") return RoofRelief(u, v, seed, nullptr);
  if (kind == "bark") return BarkRelief(u, v, seed);
  if (kind == "ripples") return RippleRelief(u, v, seed);
  return Tile(u, v, 8, 4, seed);
}

// Takes one byte of the cell hash as a shade from 0 to 1, so every texel of a stone, brick or tile
// gets the same tint: a byte of 128 gives about 0.5.
float CellTint(std::uint32_t cell) {
  return static_cast<float>((cell >> 8) & 0xFF) / 255.0f;
}

Shader Stone(std::uint32_t seed) {
  return [seed](float u, float v) {
    std::uint32_t cell;
    const float h = StoneRelief(u, v, seed, &cell);
    const float t = CellTint(cell);
    const Rgba face{0.42f + 0.12f * t, 0.40f + 0.1f * t, 0.36f + 0.06f * t, 1};
    const Rgba mortar{0.18f, 0.17f, 0.15f, 1};
    const float grain = 0.8f + 0.4f * Tile(u, v, 32, 3, seed + 11);
    return Scale(Mix(mortar, face, h), grain);
  };
}

Shader Brick(std::uint32_t seed) {
  return [seed](float u, float v) {
    std::uint32_t cell;
    const float h = BrickRelief(u, v, seed, &cell);
    const float t = CellTint(cell);
    const Rgba brick{0.45f + 0.15f * t, 0.2f + 0.06f * t, 0.14f, 1};
    const Rgba mortar{0.5f, 0.48f, 0.44f, 1};
    return Scale(Mix(mortar, brick, h), 0.8f + 0.35f * Tile(u, v, 32, 3, seed + 2));
  };
}

Shader Roof(std::uint32_t seed) {
  return [seed](float u, float v) {
    std::uint32_t cell;
    const float h = RoofRelief(u, v, seed, &cell);
    const float t = CellTint(cell);
    const Rgba tile{0.28f + 0.1f * t, 0.17f + 0.05f * t, 0.14f + 0.03f * t, 1};
    return Scale(tile, 0.45f + 0.7f * h);
  };
}

Shader Wood(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float plank = std::floor(u * 6);
    // The plank number shifts the phase, so the grain does not run straight on from one plank into
    // the next.
    const float grain = 0.5f + 0.5f * std::sin((v * 40 + Tile(u, v, 4, 3, seed) * 8 + plank * 3.1f) * kPi);
    // The outer 3 percent on either side of a plank gets gap 0, which darkens it to 0.3 of its
    // brightness; the strips of two neighbours meet as one joint.
    const float gap = SmoothStep(0.0f, 0.04f, std::fabs(u * 6 - plank - 0.5f) < 0.47f ? 1.0f : 0.0f);
    const Rgba base{0.33f, 0.22f, 0.13f, 1};
    return Scale(base, (0.7f + 0.35f * grain) * (0.3f + 0.7f * gap));
  };
}

Shader Bark(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float h = BarkRelief(u, v, seed);
    return Scale(Rgba{0.24f, 0.18f, 0.13f, 1}, 0.4f + 0.8f * h);
  };
}

Shader Leaves(std::uint32_t seed) {
  // Leaves scattered over a clear card; the card's rim stays clear so that mips do not bleed.
  struct Leaf {
    float x, y, angle, size, tint;
  };
  std::vector<Leaf> leaves;
  Random r(seed);
  // The leaves are drawn once, outside the lambda, so that all texels see the same set. Centres
  // keep 0.12 from the edges and sizes stay below about 0.11, which is what leaves the rim clear;
  // raising the size needs a narrower range of centres. Braced values are evaluated left to right,
  // so reordering the draws changes the picture.
  for (int i = 0; i < 60; ++i) {
    leaves.push_back(
        {r.Range(0.12f, 0.88f), r.Range(0.12f, 0.88f), r.Range(0, kPi), r.Range(0.05f, 0.11f), r.Uniform()});
  }
  return [leaves](float u, float v) {
    // Clear texels still carry a dark leaf green, so filtering across a leaf's edge mixes in green
    // instead of black.
    Rgba c{0.08f, 0.14f, 0.06f, 0};
    for (const Leaf& l : leaves) {
      const float dx = u - l.x, dy = v - l.y;
      const float ca = std::cos(l.angle), sa = std::sin(l.angle);
      // The offset is turned into the leaf's own axes and divided by its half-length and
      // half-width, so d < 1 is the inside of an ellipse.
      const float a = (dx * ca + dy * sa) / l.size, b = (-dx * sa + dy * ca) / (l.size * 0.45f);
      const float d = a * a + b * b;
      if (d < 1) {
        const float vein = std::fabs(b) < 0.08f ? 0.75f : 1.0f;
        // The loop runs on after a hit, so where leaves overlap the last one in the list shows.
        c = Rgba{(0.1f + 0.08f * l.tint) * vein, (0.22f + 0.12f * l.tint) * vein, 0.07f * vein, 1};
      }
    }
    return c;
  };
}

Shader Grass(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float n = Tile(u, v, 8, 5, seed);
    const float blades = Tile(u * 1.0f, v, 64, 2, seed + 9);
    return Rgba{0.1f + 0.08f * n, 0.2f + 0.14f * n * blades + 0.05f, 0.07f + 0.04f * n, 1};
  };
}

Shader Earth(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float n = Tile(u, v, 8, 5, seed);
    float d1, d2;
    std::uint32_t cell;
    Cells(u * 24, v * 24, seed + 4, 24, &d1, &d2, &cell);
    // Testing three hash bits makes about one cell in eight a pebble. The falling ramp is full
    // within 0.2 of the cell's point and gone at 0.3, or 0.0125 of the texture's width.
    const float pebble = (cell & 7) == 0 ? SmoothStep(0.3f, 0.2f, d1) : 0.0f;
    const Rgba soil{0.25f + 0.1f * n, 0.19f + 0.07f * n, 0.12f + 0.04f * n, 1};
    return Mix(soil, Rgba{0.45f, 0.43f, 0.4f, 1}, pebble);
  };
}

Shader Sky(std::uint32_t seed, std::uint32_t width, std::uint32_t height) {
  // v runs from the zenith (0) to below the horizon (1): deep blue overhead, a faint glow at the horizon.
  return [seed, width, height](float u, float v) {
    const float horizon = SmoothStep(0.55f, 0.92f, v);
    Rgba c{Mix(0.01f, 0.06f, horizon), Mix(0.015f, 0.07f, horizon), Mix(0.05f, 0.13f, horizon), 1};
    const float cloud = Tile(u, v, 6, 5, seed + 1);
    c = Mix(c, Rgba{0.08f, 0.09f, 0.13f, 1}, SmoothStep(0.55f, 0.8f, cloud) * 0.5f);
    // Stars: one candidate per texel cell of a coarse lattice, dimmer toward the horizon.
    const int sx = static_cast<int>(u * static_cast<float>(width)),
              sy = static_cast<int>(v * static_cast<float>(height));
    const float s = LatticeValue(sx, sy, seed + 17);
    if (s > 0.994f && v < 0.85f) {
      // The 0.006 above the threshold is stretched to 0 to 1 as brightness: s = 0.997 gives 0.5,
      // before horizon and cloud dim it. The 0.35 added below keeps even the faintest star
      // visible.
      const float b = (s - 0.994f) / 0.006f * (1.0f - horizon) * (1.0f - SmoothStep(0.5f, 0.8f, cloud));
      c = Mix(c, Rgba{0.9f, 0.92f, 1.0f, 1}, Clamp01(0.35f + b));
    }
    return c;
  };
}

Shader Moon(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    // Scaled so that r is 1 at the rim; a radius of 0.46 leaves a clear margin of 0.04 at each
    // side.
    const float r = std::sqrt(dx * dx + dy * dy) / 0.46f;
    const float alpha = SmoothStep(1.0f, 0.97f, r);
    const float maria = Fractal(u * 4, v * 4, 4, seed);
    float d1, d2;
    std::uint32_t cell;
    // Period 0 turns tiling off, which is fine here because the picture's edges lie outside the
    // disc.
    Cells(u * 9, v * 9, seed + 3, 0, &d1, &d2, &cell);
    const float crater = (cell & 3) == 0 ? SmoothStep(0.35f, 0.25f, d1) * 0.25f : 0.0f;
    const float light = (0.78f + 0.2f * maria - crater) * (1.0f - 0.25f * r * r);
    return Rgba{light * 0.98f, light * 0.97f, light * 0.9f, alpha};
  };
}

Shader Glow(float r, float g, float b) {
  return [r, g, b](float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float d = std::sqrt(dx * dx + dy * dy) * 2.0f;
    // Alpha reaches 0 at the middle of each edge and stays 0 in the corners; halfway out it is
    // about 0.22. The colour is constant, so only alpha shapes the glow.
    const float a = std::pow(Clamp01(1.0f - d), 2.2f);
    return Rgba{r, g, b, a};
  };
}

// A window of four panes in a wooden frame: the panes glow, the frame is dark; alpha marks the panes.
float PaneMask(float u, float v) {
  const float frame = 0.07f, bar = 0.035f;
  if (u < frame || u > 1 - frame || v < frame || v > 1 - frame) return 0;
  // The level bar sits at 0.45, a little above the middle, so the lower panes are taller.
  if (std::fabs(u - 0.5f) < bar || std::fabs(v - 0.45f) < bar) return 0;
  return 1;
}

Shader Window(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float pane = PaneMask(u, v);
    const float flicker = Tile(u, v, 4, 3, seed);
    const Rgba glow{1.0f, 0.72f + 0.15f * flicker, 0.32f + 0.1f * v, 1};
    const Rgba frame{0.12f, 0.08f, 0.05f, 1};
    // Both colours have alpha 1, so this texture is opaque throughout; the mask itself comes from
    // WindowAlpha.
    return Mix(frame, glow, pane);
  };
}

// Uses the same PaneMask as Window, so the two textures line up. The mask is in all four channels
// and can be read from colour or alpha.
Shader WindowAlpha() {
  return [](float u, float v) {
    const float a = PaneMask(u, v);
    return Rgba{a, a, a, a};
  };
}

Shader Ghost(std::uint32_t seed) {
  return [seed](float u, float v) {
    // A hooded figure: round head over a widening robe that frays at the hem.
    const float head = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.25f) * (v - 0.25f)) / 0.13f;
    const float width = 0.12f + 0.25f * Clamp01((v - 0.3f) / 0.6f);
    // Sampling the noise at a fixed v makes the hem a function of u alone, a ragged line between
    // 0.85 and 0.93.
    const float hem = 0.85f + 0.08f * Tile(u, 0.0f, 8, 2, seed);
    const float body = (v > 0.3f && v < hem && std::fabs(u - 0.5f) < width) ? 1.0f : 0.0f;
    // Taking the larger of head and body keeps their overlap from counting twice; the noise then
    // thins the figure to between half and full alpha.
    float a = std::max(SmoothStep(1.0f, 0.8f, head), body) * (0.5f + 0.5f * Tile(u, v, 8, 3, seed + 1));
    // The outer fabs mirrors one test about the centre line, giving eyes at u = 0.45 and 0.55.
    const bool eye = std::fabs(v - 0.24f) < 0.02f && std::fabs(std::fabs(u - 0.5f) - 0.05f) < 0.02f;
    if (eye) a *= 0.2f;
    return Rgba{0.85f, 0.9f, 1.0f, Clamp01(a)};
  };
}

Shader Fire(std::uint32_t seed, int frame) {
  return [seed, frame](float u, float v) {
    const float t = static_cast<float>(frame) * 0.37f;
    const float rise = 1.0f - v;  // 0 at the bottom
    // Each frame moves the sample 1.48 lattice cells along v. As v points down, the pattern climbs
    // by about a quarter of the picture per frame.
    const float n = Fractal(u * 6, v * 6 + t * 4, 4, seed);
    // The flame's half-width shrinks from the full half of the picture at the bottom to a quarter
    // of that at the top; shape is 1 on the centre line and negative outside.
    const float shape = 1.0f - std::fabs(u - 0.5f) * 2.0f / (0.25f + 0.75f * (1.0f - rise));
    const float heat = Clamp01(shape * (1.2f - rise) + (n - 0.5f) * 0.9f);
    // Rising powers of heat make green and blue lag behind red: heat 0.5 gives 0.8, 0.3 and 0.075,
    // a deep orange, and hotter texels turn yellow.
    return Rgba{Clamp01(heat * 1.6f), Clamp01(heat * heat * 1.2f), Clamp01(heat * heat * heat * 0.6f),
                SmoothStep(0.05f, 0.4f, heat)};
  };
}

Shader Forest(std::uint32_t seed) {
  // Fir tops against the sky along the lower half; alpha cuts the silhouette, u wraps around.
  return [seed](float u, float v) {
    const float fine = Tile(u, 0.0f, 64, 2, seed);
    // Tree height lies between 0.45 and 0.77 of the picture. The sine makes sixty humps, a whole
    // number, so the outline meets itself at the edges.
    const float tops =
        0.45f + 0.2f * Tile(u, 0.0f, 12, 3, seed + 1) + 0.12f * std::fabs(std::sin(u * kPi * 60)) * fine;
    const float inside = v > 1.0f - tops ? 1.0f : 0.0f;
    return Rgba{0.02f, 0.035f, 0.03f, inside};
  };
}

Shader Fog(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float n = Tile(u, v, 4, 5, seed);
    return Rgba{n, n, n, 1};
  };
}

Shader Rain() {
  return [](float u, float v) {
    // The streak fades out 0.12 to either side of the centre line, and the half sine wave fades
    // its top and bottom ends.
    const float a = SmoothStep(0.12f, 0.0f, std::fabs(u - 0.5f)) * std::sin(kPi * v);
    return Rgba{0.8f, 0.85f, 0.95f, a};
  };
}

Shader LightMap(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float pools = Tile(u, v, 3, 3, seed);
    const float l = 0.45f + 0.5f * pools;
    return Rgba{l, l * 0.95f, l * 0.85f, 1};
  };
}

Shader Reflection(std::uint32_t seed) {
  return [seed](float u, float v) {
    const float dx = u - 0.7f, dy = v - 0.3f;
    // A soft round spot centred at (0.7, 0.3); at a distance of 0.1 it has dropped to about 0.55.
    const float moon = std::exp(-(dx * dx + dy * dy) * 60.0f);
    const float n = Tile(u, v, 4, 3, seed);
    return Rgba{0.03f + 0.6f * moon, 0.05f + 0.6f * moon + 0.02f * n, 0.1f + 0.55f * moon + 0.04f * n, 1};
  };
}

Shader Plain(float r, float g, float b, std::uint32_t seed) {
  return [r, g, b, seed](float u, float v) {
    const float n = 0.8f + 0.4f * Tile(u, v, 8, 4, seed);
    return Rgba{r * n, g * n, b * n, 1};
  };
}

Shader Pumpkin(std::uint32_t seed) {
  return [seed](float u, float v) {
    // The cosine's absolute value gives eight ribs around the width, with grooves at 0.75
    // brightness where it crosses zero.
    const float ribs = 0.75f + 0.25f * std::fabs(std::cos(u * kPi * 8));
    const float n = 0.85f + 0.3f * Tile(u, v, 8, 3, seed);
    return Rgba{0.85f * ribs * n, 0.38f * ribs * n, 0.05f, 1};
  };
}

// Tangent-space normals of a relief: x along u, y along v, z out of the surface.
Shader Normals(const std::string& source, std::uint32_t seed, float strength, std::uint32_t w,
               std::uint32_t h) {
  return [source, seed, strength, w, h](float u, float v) {
    const float du = 1.0f / static_cast<float>(w), dv = 1.0f / static_cast<float>(h);
    // Neighbours past an edge are taken from the opposite side, so normals match across the seam
    // and the relief functions only see coordinates from 0 up to 1.
    auto at = [&](float x, float y) { return Relief(source, x - std::floor(x), y - std::floor(y), seed); };
    // The height difference spans two texels and is not divided by that distance, so a larger
    // picture of the same relief gets flatter normals unless strength is raised.
    const float sx = (at(u + du, v) - at(u - du, v)) * strength;
    const float sy = (at(u, v + dv) - at(u, v - dv)) * strength;
    const float len = std::sqrt(sx * sx + sy * sy + 1.0f);
    // Stores the normal (-sx, -sy, 1) / len mapped from -1..1 to 0..1. A flat spot gives 0.5, 0.5,
    // 1, or bytes 128, 128, 255; a slope of 1 along u gives about 0.15, 0.5, 0.85.
    return Rgba{0.5f - 0.5f * sx / len, 0.5f - 0.5f * sy / len, 0.5f + 0.5f / len, 1};
  };
}

// Clamping comes before the narrowing, since 1.01 would otherwise round to 258 and wrap to 2.
std::uint8_t Byte(float x) {
  return static_cast<std::uint8_t>(std::lround(Clamp01(x) * 255.0f));
}

}  // namespace

// This list and the chain of comparisons in Generate are separate, so a new kind has to be added
// to both.
const std::vector<std::string>& Kinds() {
  static const std::vector<std::string> kinds = {
      "stone",   "brick",   "roof",  "wood",     "bark",     "leaves",       "grass",
      "earth",   "sky",     "moon",  "halo",     "window",   "window_alpha", "ghost",
      "fire",    "forest",  "fog",   "rain",     "lightmap", "reflection",   "normal",
      "ripples", "pumpkin", "cloth", "feathers", "fur",      "metal",        "glow"};
  return kinds;
}

// Checks the description, picks a shader, then runs it once per texel. The image is allocated only
// after the kind and source are accepted, so a rejected description leaves out untouched.
bool Generate(const TextureDesc& d, dmimage::Image* out, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = d.name + ": " + text;
    return false;
  };
  if (d.width < 1 || d.height < 1 || d.width > 2048 || d.height > 2048) return fail("size must be 1 to 2048");
  // Written as !(x > 0) so that NaN fails too. The check applies to every kind, though only the
  // normal maps use strength.
  if (!(d.strength > 0) || !std::isfinite(d.strength)) return fail("strength must be above 0");
  Shader shader;
  const std::uint32_t s = d.seed;
  const std::string& k = d.kind;
  if (k == "stone")
    shader = Stone(s);
  else if (k == "brick")
    shader = Brick(s);
  else if (k == "roof")
    shader = Roof(s);
  else if (k == "wood")
    shader = Wood(s);
  else if (k == "bark")
    shader = Bark(s);
  else if (k == "leaves")
    shader = Leaves(s);
  else if (k == "grass")
    shader = Grass(s);
  else if (k == "earth")
    shader = Earth(s);
  else if (k == "sky")
    shader = Sky(s, d.width, d.height);
  else if (k == "moon")
    shader = Moon(s);
  else if (k == "halo")
    shader = Glow(0.75f, 0.8f, 0.95f);
  else if (k == "glow")
    shader = Glow(1.0f, 0.6f, 0.2f);
  else if (k == "window")
    shader = Window(s);
  else if (k == "window_alpha")
    shader = WindowAlpha();
  else if (k == "ghost")
    shader = Ghost(s);
  else if (k == "fire")
    shader = Fire(s, d.frame);
  else if (k == "forest")
    shader = Forest(s);
  else if (k == "fog")
    shader = Fog(s);
  else if (k == "rain")
    shader = Rain();
  else if (k == "lightmap")
    shader = LightMap(s);
  else if (k == "reflection")
    shader = Reflection(s);
  else if (k == "ripples")
    shader = Normals("ripples", s, d.strength, d.width, d.height);
  else if (k == "normal") {
    static const std::vector<std::string> reliefs = {"stone", "brick", "roof", "bark", "ripples"};
    if (std::find(reliefs.begin(), reliefs.end(), d.source) == reliefs.end()) {
      return fail("a normal map needs a source: stone, brick, roof, bark or ripples");
    }
    shader = Normals(d.source, s, d.strength, d.width, d.height);
  } else if (k == "pumpkin")
    shader = Pumpkin(s);
  else if (k == "cloth")
    shader = Plain(0.16f, 0.13f, 0.12f, s);
  else if (k == "feathers")
    shader = Plain(0.06f, 0.06f, 0.08f, s);
  else if (k == "fur")
    shader = Plain(0.12f, 0.09f, 0.08f, s);
  else if (k == "metal")
    shader = Plain(0.2f, 0.2f, 0.22f, s);
  else
    return fail("unknown kind \"" + k + "\"");
  if (!out->Allocate(d.width, d.height)) return fail("out of memory");
  for (std::uint32_t y = 0; y < d.height; ++y) {
    for (std::uint32_t x = 0; x < d.width; ++x) {
      // Sampling at texel centres keeps u and v strictly between 0 and 1: a width of 4 gives
      // 0.125, 0.375, 0.625 and 0.875.
      const Rgba c = shader((static_cast<float>(x) + 0.5f) / static_cast<float>(d.width),
                            (static_cast<float>(y) + 0.5f) / static_cast<float>(d.height));
      std::uint8_t* p = out->At(x, y);
      p[0] = Byte(c.r);
      p[1] = Byte(c.g);
      p[2] = Byte(c.b);
      p[3] = Byte(c.a);
    }
  }
  return true;
}

}  // namespace texgen
