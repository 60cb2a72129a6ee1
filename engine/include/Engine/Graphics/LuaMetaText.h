// Text with embedded Lua: every "<lua>" ... "</lua>" block is run and what it prints takes its place.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace Storage {
class IStorage;
}

// The Lua state shared by every meta text, the native functions it offers and the variables table.
class CLuaMetaTextEnvironment {
 public:
  typedef int (*Function)(lua_State*);

  CLuaMetaTextEnvironment();
  ~CLuaMetaTextEnvironment();
  CLuaMetaTextEnvironment(const CLuaMetaTextEnvironment&) = delete;
  CLuaMetaTextEnvironment& operator=(const CLuaMetaTextEnvironment&) = delete;

  // Closes the current state and opens a new one with the base, table, math, string and os libraries;
  // false when no state could be made (the state is then null).
  bool OpenState();
  void CloseState();
  // A new state, with the variables table and every registered function set again.
  bool Rebuild();

  // Keeps the function in the list and sets it as a global of the current state.
  void RegisterFunction(Function function, const char* name);
  // The global table named m_strVariableTableName whose field reads go to "__variable_index".
  void RegisterVariableTable();

  lua_State* GetState() const { return m_pState; }

  lua_State* m_pState;
  std::vector<std::pair<Function, std::string>> m_Functions;
  std::string m_strVariableTableName;
};

class CLuaMetaText {
 public:
  // Values the blocks read through the variables table; a null pointer reads 0.
  typedef std::map<std::string, int*> Variables;
  typedef std::set<std::string> NameSet;

  struct Block {
    std::string m_strCode;
    std::string m_strOutput;
  };
  struct Piece {
    bool m_bBlock;
    size_t m_Index;  // into m_Chunks or m_Blocks
  };

  CLuaMetaText();

  void SetSource(const char* text, size_t length) { m_strSource.assign(text, length); }
  void SetSource(const std::string& text) { m_strSource = text; }
  const std::string& GetSource() const { return m_strSource; }

  // Splits the source into plain chunks and Lua blocks. Works in one pass over the text, so blocks and
  // chunks of any length are fine.
  void Parse();
  // Runs every block against variables and rebuilds the result; returns the names the blocks read that
  // variables does not hold (each once). The set stays valid until the next Update of any meta text.
  const NameSet& Update(const Variables& variables);

  const std::string& GetResult() const { return m_strResult; }
  size_t GetResultLength() const { return m_strResult.size(); }
  bool HasBlocks() const { return !m_Blocks.empty(); }

  int m_iUpdated;
  CLuaMetaTextEnvironment* m_pEnvironment;
  std::string m_strOpenTag;
  std::string m_strCloseTag;
  std::string m_strSource;
  std::string m_strResult;
  std::vector<std::string> m_Chunks;
  std::vector<Block> m_Blocks;
  std::vector<Piece> m_Order;

  // Native functions offered to the blocks ("print", "PrintToLog", "require", "__variable_index").
  static int LuaPrint(lua_State* L);
  static int LuaPrintToLog(lua_State* L);
  static int LuaRequire(lua_State* L);
  static int LuaVariableIndex(lua_State* L);

  // Where "require" looks for libraries, and the patterns it tries in order ('?' stands for the name).
  static void SetRequireStorage(Storage::IStorage* storage);
  static Storage::IStorage* GetRequireStorage();
  // Appends the pattern unless the list holds it already.
  static void AddRequirePattern(const std::string& pattern);
  static const std::vector<std::string>& GetRequirePatterns();
};

// The name that "PrintToLog" lines carry; set by the caller before Update.
extern std::string g_CurrentMetaTextName;
