// Stack helpers of the Lua C functions: take one typed argument off the stack, or leave it untouched.
#pragma once

#include <string>

struct lua_State;

// When the stack is not empty and the value at index is a string (a number counts as one): copies it into
// out, removes it and returns true. Otherwise false with the stack unchanged.
bool PopLuaString(lua_State* L, int index, std::string* out);

// When the top of the stack is a number: stores it as a float, pops it and returns true. Otherwise false with
// the stack unchanged.
bool PopLuaFloat(lua_State* L, float* out);
