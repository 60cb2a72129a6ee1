// Typed pops off the Lua stack for the engine's Lua C functions.
#include <Engine/Scripting/LuaStack.h>
#include <lua.hpp>

bool PopLuaString(lua_State* L, int index, std::string* out) {
  if (lua_gettop(L) == 0 || !lua_isstring(L, index)) return false;
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  out->assign(text, length);
  lua_remove(L, index);
  return true;
}

bool PopLuaFloat(lua_State* L, float* out) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER) return false;
  *out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}
