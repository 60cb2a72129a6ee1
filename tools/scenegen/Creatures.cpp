// Rigs of the bird, the bat and the figure: body parts from our shape builders, blend weights by part,
// motions as bone angles over a phase, and skinning on the generator's side for baked frames.
#include "Creatures.h"

#include <cmath>
#include <functional>

#include "MeshBuilders.h"

namespace scenegen {

namespace {

// Builds creature meshes out of spheres, lathes and boxes, binds them to bones by position, and
// turns a motion name and phase into skinned vertices. BuildCreature fills a Rig through AddPart;
// PoseBones gives the angles, BoneLocal makes a matrix from them, and SkinRig chains those
// matrices and moves the mesh. Bones are known by number: the lists in BuildAnimal and BuildFigure
// set the order, and the weight rules and PoseBones rely on it, so reordering a list means
// changing them too. Matrices act on row vectors, so the left one of a product applies first.
constexpr float kPi = 3.14159265358979f;

struct Influence {
  int bone[2];
  float weight[2];
};
using WeightRule = std::function<Influence(const D3DXVECTOR3&)>;

Influence Rigid(int bone) {
  return {{bone, -1}, {1.0f, 0.0f}};
}

// Blends from bone a to bone b across [from, to] of one coordinate.
Influence Blend(int a, int b, float value, float from, float to) {
  // Needs to above from. With from 54 and to 56, a value of 55 gives half to each bone, 54 or less
  // gives a alone, and 56 or more gives b alone.
  float t = (value - from) / (to - from);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  if (t <= 0) return Rigid(a);
  if (t >= 1) return Rigid(b);
  return {{a, b}, {1.0f - t, t}};
}

// Takes its own copy of the part, so a caller can place one mesh twice, as the bat's ears do. The
// rule sees positions after placing, so its limits are in the rig's space.
bool AddPart(Rig* rig, MeshData part, const D3DXMATRIX& place, const WeightRule& rule) {
  part.Transform(place);
  for (Vertex& v : part.vertices) {
    const Influence inf = rule(v.pos);
    v.bone[0] = static_cast<std::uint8_t>(inf.bone[0]);
    v.weight[0] = inf.weight[0];
    if (inf.bone[1] >= 0 && inf.weight[1] > 0) {
      v.bone[1] = static_cast<std::uint8_t>(inf.bone[1]);
      v.weight[1] = inf.weight[1];
    } else {
      v.weight[0] = 1.0f;
    }
  }
  part.skinned = true;
  rig->mesh.Append(part);
  return true;
}

D3DXMATRIX Place(float sx, float sy, float sz, float x, float y, float z) {
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, sx, sy, sz);
  D3DXMatrixTranslation(&t, x, y, z);
  return s * t;
}

// A unit sphere (radius 1 about the origin).
bool Sphere(MeshData* out, std::string* error) {
  std::vector<D3DXVECTOR2> profile;
  const int rings = 8;
  for (int k = 0; k <= rings; ++k) {
    const float a = kPi * static_cast<float>(k) / static_cast<float>(rings);
    // The poles get an exact 0: in float, sin(kPi) is slightly below 0, which BuildLathe refuses
    // as a radius. Running from -1 up to 1 makes the normals point outward.
    profile.emplace_back(k == 0 || k == rings ? 0.0f : std::sin(a), -std::cos(a));
  }
  return BuildLathe(profile, 12, false, out, error);
}

bool BuildAnimal(bool bat, float L, Rig* rig, std::string* error) {
  const float wingY = 0.1f * L, elbow = 0.55f * L, tip = (bat ? 1.05f : 1.0f) * L, shoulderZ = 0.06f * L;
  rig->bones = {{"Body", -1, {0, 0, 0}},
                {"Head", 0, {0.3f * L, 0, 0.08f * L}},
                {"Tail", 0, {-0.3f * L, 0, 0}},
                {"WingL", 0, {0, wingY, shoulderZ}},
                {"WingL2", 3, {0, elbow, shoulderZ}},
                {"WingR", 0, {0, -wingY, shoulderZ}},
                {"WingR2", 5, {0, -elbow, shoulderZ}}};
  MeshData sphere;
  if (!Sphere(&sphere, error)) return false;
  // Body along x.
  D3DXMATRIX bodyRot;
  // The sphere is stretched along z, and this quarter turn about y brings the long axis onto x,
  // the way the animal faces.
  D3DXMatrixRotationY(&bodyRot, kPi * 0.5f);
  const float bodyLen = bat ? 0.28f : 0.36f, bodyR = bat ? 0.12f : 0.14f;
  AddPart(rig, sphere, Place(bodyR * L, bodyR * L, bodyLen * L, 0, 0, 0) * bodyRot,
          [](const D3DXVECTOR3&) { return Rigid(0); });
  const float headR = bat ? 0.1f : 0.11f;
  AddPart(rig, sphere, Place(headR * L, headR * L, headR * L, 0.38f * L, 0, 0.12f * L),
          [](const D3DXVECTOR3&) { return Rigid(1); });
  MeshData snout;
  if (bat) {
    // Two pointed ears.
    if (!BuildLathe({{0, 0}, {0.035f * L, 0}, {0, 0.12f * L}}, 6, false, &snout, error)) return false;
    AddPart(rig, snout, Place(1, 1, 1, 0.38f * L, 0.05f * L, 0.2f * L),
            [](const D3DXVECTOR3&) { return Rigid(1); });
    AddPart(rig, snout, Place(1, 1, 1, 0.38f * L, -0.05f * L, 0.2f * L),
            [](const D3DXVECTOR3&) { return Rigid(1); });
  } else {
    // The beak points forward.
    if (!BuildLathe({{0, 0}, {0.04f * L, 0}, {0, 0.16f * L}}, 8, false, &snout, error)) return false;
    D3DXMATRIX toX;
    D3DXMatrixRotationY(&toX, kPi * 0.5f);
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0.46f * L, 0, 0.11f * L);
    AddPart(rig, snout, toX * at, [](const D3DXVECTOR3&) { return Rigid(1); });
  }
  MeshData tail;
  if (!BuildBox(D3DXVECTOR3(0.3f * L, (bat ? 0.1f : 0.2f) * L, 0.025f * L), 0, L, &tail, error)) return false;
  AddPart(rig, tail, Place(1, 1, 1, -0.45f * L, 0, -0.01f * L), [](const D3DXVECTOR3&) { return Rigid(2); });
  const float chord = (bat ? 0.5f : 0.32f) * L, thick = 0.02f * L;
  for (int side = 0; side < 2; ++side) {
    const float s = side == 0 ? 1.0f : -1.0f;
    const int inner = side == 0 ? 3 : 5, outer = inner + 1;
    MeshData a, b;
    // The inner panel runs from half of wingY to the elbow. With L = 100 its corners lie at y 5
    // and 55: those at 5 stay with the body, and those at 55 get half of each wing bone.
    if (!BuildBox(D3DXVECTOR3(chord, elbow - wingY * 0.5f, thick), 0, L, &a, error)) return false;
    if (!BuildBox(D3DXVECTOR3(chord * 0.8f, tip - elbow, thick), 0, L, &b, error)) return false;
    const float innerMid = (elbow + wingY * 0.5f) * 0.5f, outerMid = (elbow + tip) * 0.5f;
    AddPart(rig, a, Place(1, 1, 1, 0, s * innerMid, shoulderZ - thick * 0.5f), [=](const D3DXVECTOR3& p) {
      const float y = std::fabs(p.y);
      if (y < wingY) return Blend(0, inner, y, wingY * 0.5f, wingY);
      return Blend(inner, outer, y, elbow - 1.0f, elbow + 1.0f);
    });
    AddPart(rig, b, Place(1, 1, 1, -0.05f * L, s * outerMid, shoulderZ - thick * 0.5f),
            [=](const D3DXVECTOR3& p) {
              // The same limits as on the inner panel, so both panels have equal weights where
              // they meet and the elbow does not open when the wing bends.
              return Blend(inner, outer, std::fabs(p.y), elbow - 1.0f, elbow + 1.0f);
            });
  }
  return true;
}

bool BuildFigure(float H, Rig* rig, std::string* error) {
  rig->bones = {{"Pelvis", -1, {0, 0, 0.5f * H}},        {"Spine", 0, {0, 0, 0.56f * H}},
                {"Head", 1, {0, 0, 0.82f * H}},          {"ArmL", 1, {0, 0.19f * H, 0.78f * H}},
                {"ArmR", 1, {0, -0.19f * H, 0.78f * H}}, {"LegL", 0, {0, 0.07f * H, 0.5f * H}},
                {"LegR", 0, {0, -0.07f * H, 0.5f * H}}};
  const float hip = 0.5f * H;
  for (int side = 0; side < 2; ++side) {
    const float s = side == 0 ? 1.0f : -1.0f;
    MeshData leg, arm;
    if (!BuildBox(D3DXVECTOR3(0.1f * H, 0.09f * H, hip), 0, H, &leg, error)) return false;
    // 5 + side, like 3 + side for the arms, picks the left or right limb. With H = 180 the leg
    // tops at z 90 lie midway between 89 and 91, so they follow leg and pelvis by half each, while
    // the feet follow the leg.
    AddPart(rig, leg, Place(1, 1, 1, 0, s * 0.07f * H, 0),
            [=](const D3DXVECTOR3& p) { return Blend(5 + side, 0, p.z, hip - 1.0f, hip + 1.0f); });
    if (!BuildBox(D3DXVECTOR3(0.08f * H, 0.07f * H, 0.32f * H), 0, H, &arm, error)) return false;
    AddPart(rig, arm, Place(1, 1, 1, 0, s * 0.19f * H, 0.46f * H), [=](const D3DXVECTOR3& p) {
      return Blend(3 + side, 1, p.z, 0.78f * H - 1.0f, 0.78f * H + 1.0f);
    });
  }
  MeshData torso;
  if (!BuildBox(D3DXVECTOR3(0.16f * H, 0.3f * H, 0.32f * H), 0.01f * H, H, &torso, error)) return false;
  // With its bevel the torso has corners at 0.5, 0.51, 0.81 and 0.82 H, and the blend runs from
  // 0.51 to 0.58 H: the lower two rows follow the pelvis, the upper two the spine.
  AddPart(rig, torso, Place(1, 1, 1, 0, 0, hip),
          [=](const D3DXVECTOR3& p) { return Blend(0, 1, p.z, hip + 0.01f * H, hip + 0.08f * H); });
  MeshData head;
  if (!Sphere(&head, error)) return false;
  AddPart(rig, head, Place(0.12f * H, 0.12f * H, 0.1f * H, 0, 0, 0.92f * H),
          [](const D3DXVECTOR3&) { return Rigid(2); });
  MeshData hat;
  if (!BuildLathe({{0, 0}, {0.15f * H, 0}, {0.07f * H, 0.02f * H}, {0, 0.14f * H}}, 12, false, &hat, error))
    return false;
  AddPart(rig, hat, Place(1, 1, 1, 0, 0, 0.99f * H), [](const D3DXVECTOR3&) { return Rigid(2); });
  return true;
}

// The vector's components are not the axes of the same letter: z is the roll about x and is
// applied first, then the pitch in y, then the yaw in x.
D3DXMATRIX Rotation(const D3DXVECTOR3& a) {
  D3DXMATRIX rx, ry, rz;
  D3DXMatrixRotationX(&rx, a.z);
  D3DXMatrixRotationY(&ry, a.y);
  D3DXMatrixRotationZ(&rz, a.x);
  return rx * ry * rz;
}

}  // namespace

// On failure out may already hold the bones and some of the parts, so use it only after true. A
// kind other than figure or bat is built as the bird.
bool BuildCreature(CreatureKind kind, float size, Rig* out, std::string* error) {
  if (!std::isfinite(size) || !(size >= 1.0f) || size > 100000.0f) {
    if (error) *error = "creature size must be 1 to 100000";
    return false;
  }
  out->mesh = MeshData();
  out->mesh.skinned = true;
  bool ok = kind == CreatureKind::kFigure ? BuildFigure(size, out, error)
                                          : BuildAnimal(kind == CreatureKind::kBat, size, out, error);
  out->mesh.skinned = true;
  return ok;
}

bool PoseBones(CreatureKind kind, const std::string& motion, float t, std::vector<D3DXVECTOR3>* angles) {
  // Seven entries match the seven bones of either rig. An unknown motion returns false with the
  // angles still zero.
  angles->assign(7, D3DXVECTOR3(0, 0, 0));
  const float wave = std::sin(2.0f * kPi * t);
  auto& a = *angles;
  if (motion == "rest") return true;
  if (kind == CreatureKind::kFigure) {
    if (motion == "idle") {
      a[1].z = 0.05f * wave;
      a[2].x = 0.35f * std::sin(2.0f * kPi * t + 0.7f);
      a[3].y = 0.1f * wave;
      a[4].y = -0.1f * wave;
    } else if (motion == "walk") {
      a[5].y = 0.5f * wave;
      a[6].y = -0.5f * wave;
      a[3].y = -0.4f * wave;
      a[4].y = 0.4f * wave;
      a[1].x = 0.08f * wave;
    } else if (motion == "wave") {
      // Negative roll lifts the right arm outward: at t = 0.5 the angle is -2.4, which turns the
      // hanging direction (0, 0, -1) into about (0, -0.68, 0.74). The arm is back at rest at t =
      // 1, up to rounding.
      a[4].z = -2.4f * std::sin(kPi * t) + 0.3f * std::sin(6.0f * kPi * t);
      a[2].x = -0.3f * std::sin(kPi * t);
    } else {
      return false;
    }
    return true;
  }
  float left = 0, outer = 0;
  if (motion == "flap") {
    left = 0.9f * wave;
    // The outer wing lags by 0.6 radians, about a tenth of a beat.
    outer = 0.45f * std::sin(2.0f * kPi * t - 0.6f);
  } else if (motion == "glide") {
    left = 0.12f + 0.05f * wave;
  } else if (motion == "stretch") {
    left = 1.1f * std::sin(kPi * t);
    outer = -0.4f * std::sin(kPi * t);
  } else if (motion == "takeoff") {
    const float w2 = std::sin(4.0f * kPi * t);
    left = 1.1f * w2;
    outer = 0.5f * std::sin(4.0f * kPi * t - 0.6f);
    a[0].y = -0.35f * std::sin(kPi * t);
  } else if (motion == "croak") {
    a[1].y = -0.35f * std::sin(2.0f * kPi * t) * std::sin(kPi * t);
    left = 0.1f * std::sin(kPi * t);
  } else if (motion == "peck") {
    a[1].y = 0.7f * std::fabs(std::sin(2.0f * kPi * t));
    a[0].y = 0.2f * std::fabs(std::sin(2.0f * kPi * t));
  } else if (motion == "spin") {
    a[0].x = 2.0f * kPi * t;
  } else {
    return false;
  }
  // The right wing points along -y, so opposite signs mirror the motion: a positive left raises
  // both wings and tips the tail down.
  a[3].z = left;
  a[5].z = -left;
  a[4].z = outer;
  a[6].z = -outer;
  a[2].y = -0.2f * left;
  return true;
}

D3DXMATRIX BoneLocal(const Rig& rig, std::size_t b, const D3DXVECTOR3& angles) {
  const RigBone& bone = rig.bones[b];
  // Heads are stored in mesh space, so the parent's is taken off: for WingL2, 0.55 L - 0.1 L
  // leaves 0.45 L along y.
  D3DXVECTOR3 offset = bone.head;
  if (bone.parent >= 0) offset -= rig.bones[static_cast<std::size_t>(bone.parent)].head;
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, offset.x, offset.y, offset.z);
  return Rotation(angles) * t;
}

void SkinRig(const Rig& rig, const std::vector<D3DXVECTOR3>& angles, std::vector<D3DXVECTOR3>* positions,
             std::vector<D3DXVECTOR3>* normals) {
  const std::size_t n = rig.bones.size();
  std::vector<D3DXMATRIX> world(n), skin(n);
  for (std::size_t b = 0; b < n; ++b) {
    const D3DXVECTOR3 a = b < angles.size() ? angles[b] : D3DXVECTOR3(0, 0, 0);
    const D3DXMATRIX local = BoneLocal(rig, b, a);
    // Parents come before their children in every rig.
    world[b] =
        rig.bones[b].parent >= 0 ? local * world[static_cast<std::size_t>(rig.bones[b].parent)] : local;
    D3DXMATRIX toBone;
    D3DXMatrixTranslation(&toBone, -rig.bones[b].head.x, -rig.bones[b].head.y, -rig.bones[b].head.z);
    // Moves the bone's head to the origin, then out through the posed chain. In the rest pose the
    // two cancel and vertices keep their place.
    skin[b] = toBone * world[b];
  }
  positions->resize(rig.mesh.vertices.size());
  normals->resize(rig.mesh.vertices.size());
  for (std::size_t i = 0; i < rig.mesh.vertices.size(); ++i) {
    const Vertex& v = rig.mesh.vertices[i];
    D3DXVECTOR3 p(0, 0, 0), nrm(0, 0, 0);
    const float w[4] = {v.weight[0], v.weight[1], v.weight[2],
                        1.0f - v.weight[0] - v.weight[1] - v.weight[2]};
    for (int k = 0; k < 4; ++k) {
      // 255 marks an unused slot. Weights are not rescaled after a skip, so a vertex with no
      // usable slot ends at the origin.
      if (v.bone[k] == 255 || v.bone[k] >= n || w[k] == 0) continue;
      D3DXVECTOR3 tp, tn;
      D3DXVec3TransformCoord(&tp, &v.pos, &skin[v.bone[k]]);
      D3DXVec3TransformNormal(&tn, &v.normal, &skin[v.bone[k]]);
      p += tp * w[k];
      nrm += tn * w[k];
    }
    // Bones just turn and move, so their matrices serve for normals too, but a blend of
    // differently turned normals comes out shorter than 1.
    D3DXVec3Normalize(&nrm, &nrm);
    (*positions)[i] = p;
    (*normals)[i] = nrm;
  }
}

}  // namespace scenegen
