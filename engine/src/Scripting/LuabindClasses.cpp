// Luabind registration of the scene classes: names, materials, meshes, visibility and ambient switches,
// animation starts and the scene's object lookup.
#include <Engine/Graphics/Material.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scripting/LuabindClasses.h>
#include <lua.hpp>
#include <luabind/luabind.hpp>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

// "0x" and the address in upper-case hexadecimal, at least eight digits.
std::string Address(const void* p) {
  std::ostringstream s;
  // setw affects just the next formatted output, so it has to follow the prefix. An address of
  // 0x1A2B prints as 0x00001A2B; addresses longer than eight digits are printed whole.
  s << "0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0')
    << reinterpret_cast<std::uintptr_t>(p);
  return s.str();
}

// Passes the length explicitly, so a name with a zero byte inside reaches Lua uncut.
void Push(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
}

// Like the other text functions here, returns nothing in C++ and leaves the string on the Lua
// stack as the result of __tostring. The address tells apart two materials of the same name.
void MaterialText(lua_State* L, Material& m) {
  Push(L, "Object(" + m.GetName() + ", " + Address(&m) + ")");
}
void MeshText(lua_State* L, Mesh& m) {
  Push(L, "Mesh(" + Address(&m) + ")");
}
void ObjectText(lua_State* L, Object& o) {
  Push(L, "Object(" + o.GetName() + ", " + Address(&o) + ")");
}
void GeomObjectText(lua_State* L, GeomObject& o) {
  // The cast names the base whose GetName is wanted, instead of leaving the choice to lookup in
  // GeomObject.
  Push(L, "GeomObject(" + static_cast<CObjectInformation&>(o).GetName() + ", " + Address(&o) + ")");
}
void SceneText(lua_State* L, Scene& s) {
  Push(L, "Scene(" + Address(&s) + ")");
}

// A free function taking the object first is bound like a method, so scripts call it as
// object:GetName().
const std::string& ObjectName(const Object& o) {
  return o.GetName();
}
unsigned MeshCount(const GeomObject& o) {
  return o.GetNumMeshes();
}

}  // namespace

void RegisterLuabindClasses(lua_State* L) {
  using luabind::class_;
  // Has to run before any module call on this state, because it sets up the registry tables that
  // class registration uses.
  luabind::open(L);
  // Object is listed ahead of GeomObject since luabind needs a base registered before its derived
  // class. GeomObject thereby inherits GetName and StartMatrixAnimation, while its own __tostring
  // replaces the inherited one.
  luabind::module(
      L)[class_<Material>("Material")
             .def("__tostring", &MaterialText)
             .def("SetEffectNameTemplate", &Material::SetEffectNameTemplate),
         class_<Mesh>("Mesh")
             .def("__tostring", &MeshText)
             .def("GetMaterial", &Mesh::GetMaterial)
             .def("SetEnableHardwareSkinning", &Mesh::SetEnableHardwareSkinning),
         class_<Object>("Object")
             .def("__tostring", &ObjectText)
             .def("GetName", &ObjectName)
             .def("StartMatrixAnimation", &Object::StartMatrixAnimation),
         class_<GeomObject, Object>("GeomObject")
             .def("__tostring", &GeomObjectText)
             .def("GetNumMeshes", &MeshCount)
             .def("GetMesh", &GeomObject::GetMesh)
             .def("SetEnableHardwareSkinning", &GeomObject::SetEnableHardwareSkinning)
             .def("SetVisible", &GeomObject::SetVisible)
             .def("EnableAmbient", &GeomObject::EnableAmbient),
         class_<Scene>("Scene").def("__tostring", &SceneText).def("GetGeomObject", &Scene::GetGeomObject)];
}
