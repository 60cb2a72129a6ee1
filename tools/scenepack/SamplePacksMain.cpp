// Writes sample packs into the folder given: whole ones, and ones with the faults a loader must refuse.
#include <ScenePackShapes.h>
#include <ScenePackWriter.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Builds sample packs in memory and writes them out as files, some whole and some damaged on
// purpose. SamplePack makes the content, Bytes turns it into a string and Write stores it. The
// damaged files are made from the full sample, one by cutting its bytes and one by editing a copy
// of its messages.
bool Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Bytes(const ScenePack::Scene& pack) {
  std::string out;
  pack.SerializePartialToString(&out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  scenepack::SamplePackOptions options;
  const ScenePack::Scene full = scenepack::SamplePack(options);
  const std::string bytes = Bytes(full);
  bool ok = Write(folder, "sample.bin", bytes);
  // Once a write fails, ok stays false and the later files are skipped.
  ok = ok && Write(folder, "sample-truncated.bin", bytes.substr(0, bytes.size() * 2 / 3));
  options.objects = 1;
  options.animated = false;
  options.skinned = false;
  options.gridCells = 1;
  ok = ok && Write(folder, "small.bin", Bytes(scenepack::SamplePack(options)));

  ScenePack::Scene broken = full;
  // Object 0 is the group. The first index, 0, gets the low byte 0x7F and becomes 127, past the 25
  // vertices of a 4-cell grid.
  ScenePack::Mesh* mesh = broken.mutable_geomobject(1)->mutable_meshframe(0)->mutable_mesh(0);
  (*mesh->mutable_indices())[0] = static_cast<char>(0x7F);
  mesh = broken.mutable_geomobject(2)->mutable_meshframe(0)->mutable_mesh(0);
  // The vertex count still says 25 while half the bytes are gone.
  mesh->mutable_vertices()->resize(mesh->vertices().size() / 2);
  broken.mutable_geomobject(3)->mutable_object()->set_parentname("Rock3");  // itself
  ok = ok && Write(folder, "broken-mesh.bin", Bytes(broken));
  if (!ok) std::fprintf(stderr, "could not write into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
