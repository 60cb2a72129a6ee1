// Mask lists on arbitrary bytes: split as a list file is, compiled and matched against a scene's names,
// through the scene's range and an object list. Bad masks must be logged, never thrown or crashed on.
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/ObjectList.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/SystemUtils.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

Scene* MakeScene() {
  Scene* scene = new Scene(nullptr);
  for (const char* name : {"bb_Fire01", "bb_Fire", "xbb_Fire01", "Fire", "Abovewater_Rock", "Well", "",
                           "Alpha.Leaves 2", "RoofOccluder"})
    scene->AddObject(new GeomObject(name));
  return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scene* scene = MakeScene();
  std::vector<std::string> masks;
  SplitStringsFileText(reinterpret_cast<const char*>(data), size, &masks);
  size_t found = 0;
  for (const std::string& mask : masks) found += scene->GetObjectsByMask(mask).ToVector().size();
  CObjectList list(scene);
  list.SetMaskList(masks);
  list.SetPredicate([](GeomObject* object) { return object->GetName().size() % 2 == 0; });
  return found > 1000000 ? 1 : 0;
}
