// Animated creatures of the scene: a bird and a bat with flapping wings and a standing figure, each a mesh
// bound to a small skeleton with blend weights. The same rig gives either a skinned mesh with its bones
// (bone objects carry the key frames) or a vertex animation baked frame by frame.
#pragma once

#include <string>
#include <vector>

#include "MeshData.h"

namespace scenegen {

enum class CreatureKind { kBird, kBat, kFigure };

struct RigBone {
  std::string name;           // suffix; the scene object is named prefix + name
  int parent = -1;            // index of the parent bone, -1: the rig's root
  D3DXVECTOR3 head{0, 0, 0};  // rest position in the mesh's space
};

struct Rig {
  MeshData mesh;  // skinned, in the rest pose
  std::vector<RigBone> bones;
};

// Builds the rig of a kind at a size (body length of the animals, height of the figure).
bool BuildCreature(CreatureKind kind, float size, Rig* out, std::string* error);

// Local rotations (yaw about z, pitch about y, roll about x, radians) of every bone for a motion at phase
// t in [0, 1]. Motions: "rest", "flap", "glide", "stretch", "takeoff", "croak", "peck", "spin" (animals);
// "rest", "idle", "walk", "wave" (figure). False for an unknown motion.
bool PoseBones(CreatureKind kind, const std::string& motion, float t, std::vector<D3DXVECTOR3>* angles);

// Local matrix of bone b for the given angles (rotation about the bone's head, then its offset from the
// parent's head).
D3DXMATRIX BoneLocal(const Rig& rig, std::size_t b, const D3DXVECTOR3& angles);

// Positions and normals of the mesh skinned with those bone angles.
void SkinRig(const Rig& rig, const std::vector<D3DXVECTOR3>& angles, std::vector<D3DXVECTOR3>* positions,
             std::vector<D3DXVECTOR3>* normals);

}  // namespace scenegen
