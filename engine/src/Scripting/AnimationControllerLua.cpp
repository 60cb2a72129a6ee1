// The animation controller's Lua C functions behind the object wrappers' AddAnimation and StartAnimation.
#include <Engine/Scene/AnimationController.h>
#include <Engine/Scripting/LuaStack.h>
#include <Engine/Utils/Log.h>
#include <lua.hpp>

#include <climits>
#include <string>

namespace {

// The top as a number truncated toward zero (saturating), popped; false with the stack unchanged otherwise.
bool PopLuaInt(lua_State* L, int* out) {
  // Tests the exact type because lua_isnumber would also accept strings that look like numbers.
  // The empty stack is ruled out first, since index -1 needs an element.
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER) return false;
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  // Casting NaN or an out-of-range double to int is undefined, so those cases are settled first:
  // NaN gives 0, 1e12 gives INT_MAX, and -2.9 reaches the plain cast and gives -2.
  if (!(value == value))
    *out = 0;
  else if (value >= static_cast<double>(INT_MAX))
    *out = INT_MAX;
  else if (value <= static_cast<double>(INT_MIN))
    *out = INT_MIN;
  else
    *out = static_cast<int>(value);
  return true;
}

// Takes a real boolean and nothing else, although lua_toboolean would convert a value of any type.
bool PopLuaBoolean(lua_State* L, bool* out) {
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TBOOLEAN) return false;
  *out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}

// before was measured with the arguments still on the stack: 5 entries with 3 arguments must leave
// 2. A mismatch is logged and the stack is not corrected.
void CheckStack(lua_State* L, int before, int arguments, const char* function) {
  if (before == lua_gettop(L) + arguments) return;
  CLog::Printf(&g_Log, "ERROR: Function AnimationController:%s stack size error. \n", function);
  CLog::Printf(&g_Log, "       Stack size before %d after %d\n", before - arguments, lua_gettop(L));
}

}  // namespace

int AnimationController::AddAnimation(lua_State* L, Object* object) {
  const int n = lua_gettop(L);
  int from = 0, to = 0;
  std::string name;
  // Arguments come off in reverse, so the script passes name, from, to. The chain stops at the
  // first mismatch, leaving that value and those below it on the stack.
  if (!PopLuaInt(L, &to) || !PopLuaInt(L, &from) || !PopLuaString(L, -1, &name)) {
    CLog::Printf(&g_Log, "Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return 0;
  }
  AddMatrixAnimation(name, object, from, to);
  CheckStack(L, n, 3, "AddAnimation");
  return 0;
}

int AnimationController::Start(lua_State* L) {
  const int n = lua_gettop(L);
  bool resetOnEnd = false, withChildren = false;
  float repeat = 0.0f;
  std::string name;
  // The script's order is name, repeat, withChildren, resetOnEnd.
  if (!PopLuaBoolean(L, &resetOnEnd) || !PopLuaBoolean(L, &withChildren) || !PopLuaFloat(L, &repeat) ||
      !PopLuaString(L, -1, &name)) {
    CLog::Printf(&g_Log, "Units Error: bad parameters at function AnimationController::Start\n");
    return 0;
  }
  // Widened to double because INT_MAX has no exact float; the limits are then compared exactly.
  // NaN fails all three tests and ends as 0.
  const double count = repeat;
  const int repeatCount = count >= static_cast<double>(INT_MAX)   ? INT_MAX
                          : count <= static_cast<double>(INT_MIN) ? INT_MIN
                          : count == count                        ? static_cast<int>(count)
                                                                  : 0;
  Start(0.0f, name, repeatCount, withChildren, resetOnEnd);
  CheckStack(L, n, 4, "Start");
  return 0;
}
