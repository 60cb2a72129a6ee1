// The engine classes scripts reach through luabind.
#pragma once

struct lua_State;

// Opens luabind in the state and registers Material, Mesh, Object, GeomObject (based on Object) and Scene
// with the methods scripts call. Objects cross as pointers Lua does not own; a null pointer arrives as nil.
void RegisterLuabindClasses(lua_State* L);
