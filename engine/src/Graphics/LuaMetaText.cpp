/*
 * Expands text that has Lua code between an open and a close tag. Parse splits the source into
 * literal chunks and code blocks and notes their order; Update then runs the blocks in a newly
 * built Lua state and joins chunks and printed output into the result. The Lua callbacks are
 * static, so they reach the running evaluation through the globals below, which Update resets.
 * That makes one evaluation at a time a requirement. Parse must run again after the source or the
 * tags change.
 */
#include <Engine/Graphics/LuaMetaText.h>

#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>

// Names the text in the lines of LuaPrintToLog, which look like "name(0) - message".
std::string g_CurrentMetaTextName;

namespace {

// State of the evaluation that runs now (main thread only; evaluations never overlap).
const CLuaMetaText::Variables* g_pCurrentVariables = nullptr;
CLuaMetaText::NameSet g_MissingVariables;
// Holds expanded paths, not script names, and lasts for one Update.
std::set<std::string> g_LoadedLibraries;
std::string g_OutputBuffer;
int g_iCurrentBlock = 0;
Storage::IStorage* g_pRequireStorage = nullptr;
std::vector<std::string> g_RequirePatterns;

// The log's formatting buffer is limited; long texts go out in pieces (the pieces join into one line).
void LogText(const std::string& text) {
  const size_t kPiece = 8192;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    std::string piece = text.substr(at, kPiece);
    // The text goes through "%s" so that percent signs in a script are not taken as format codes.
    CLog::Printf(&g_Log, "%s", piece.c_str());
  }
}

// The returned pointer belongs to the string on the Lua stack, so use it before the stack is
// cleared.
const char* ErrorText(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  return message ? message : "(error object is not a string)";
}

// Every argument must be a string or a number.
void CheckArguments(lua_State* L) {
  // luaL_error does not return. The callbacks call this before they create any C++ object, so no
  // destructor is skipped by the jump.
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(L, i)) luaL_error(L, "incorrect argument");
  }
}

// Takes the length from Lua, so zero bytes inside a string survive.
std::string ArgumentText(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? std::string(text, length) : std::string();
}

// Every "\n" not already preceded by "\r" becomes "\r\n".
std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\nb\r\n" becomes "a\r\nb\r\n": only the first break lacks its "\r".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void OpenLibrary(lua_State* L, lua_CFunction opener) {
  lua_pushcfunction(L, opener);
  lua_pushstring(L, "");
  lua_call(L, 1, 0);
}

void LoadLibraryFile(lua_State* L, Storage::IStorage* storage, const std::string& fileName) {
  Storage::IStorageFile* file = storage->Open(fileName.c_str());
  if (!file) return;
  int size = file->GetSize();
  if (size >= 0) {
    // The extra zero byte ends the text for luaL_loadstring, which takes no length.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (size > 0) file->Read(buffer.data(), size);
    int top = lua_gettop(L);
    // The protected call keeps a library's error here: it is logged, the file is still closed, and
    // the requiring block goes on.
    if (luaL_loadstring(L, buffer.data()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
      CLog::Printf(&g_Log, "Error LoadLuaLibraries in file '%s' = %i \n", fileName.c_str(), 1);
      CLog::Printf(&g_Log, "Error message: %s\n", ErrorText(L));
    }
    // Drops return values or the error message, so the caller finds its stack as it left it.
    lua_settop(L, top);
  }
  storage->Close(file);
}

}  // namespace

// ---- environment ----

CLuaMetaTextEnvironment::CLuaMetaTextEnvironment() : m_pState(nullptr) {}

CLuaMetaTextEnvironment::~CLuaMetaTextEnvironment() {
  CloseState();
}

void CLuaMetaTextEnvironment::CloseState() {
  if (m_pState) lua_close(m_pState);
  m_pState = nullptr;
}

bool CLuaMetaTextEnvironment::OpenState() {
  CloseState();
  m_pState = luaL_newstate();
  if (!m_pState) return false;
  OpenLibrary(m_pState, luaopen_base);
  OpenLibrary(m_pState, luaopen_table);
  OpenLibrary(m_pState, luaopen_math);
  OpenLibrary(m_pState, luaopen_string);
  OpenLibrary(m_pState, luaopen_os);
  lua_settop(m_pState, 0);
  return true;
}

// Starts from a new state, so globals set by scripts in an earlier Update are gone. Registered
// functions go in after the standard libraries and replace any global of the same name.
bool CLuaMetaTextEnvironment::Rebuild() {
  if (!OpenState()) return false;
  RegisterVariableTable();
  for (const auto& entry : m_Functions) {
    lua_pushcclosure(m_pState, entry.first, 0);
    lua_setfield(m_pState, LUA_GLOBALSINDEX, entry.second.c_str());
  }
  return true;
}

// The function is recorded even when no state is open, since Rebuild installs the list again each
// time. For a repeated name the later entry wins.
void CLuaMetaTextEnvironment::RegisterFunction(Function function, const char* name) {
  m_Functions.emplace_back(function, name ? name : "");
  if (!m_pState) return;
  lua_pushcclosure(m_pState, function, 0);
  lua_setfield(m_pState, LUA_GLOBALSINDEX, m_Functions.back().second.c_str());
}

// The table itself stays empty, so reading a name falls through to LuaVariableIndex by way of
// __index. A script that assigns to a name stores it in the table and hides the variable until the
// next Rebuild.
void CLuaMetaTextEnvironment::RegisterVariableTable() {
  if (m_strVariableTableName.empty() || !m_pState) return;
  lua_State* L = m_pState;
  lua_newtable(L);
  lua_setfield(L, LUA_GLOBALSINDEX, m_strVariableTableName.c_str());
  lua_pushcclosure(L, &CLuaMetaText::LuaVariableIndex, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "__variable_index");
  lua_getfield(L, LUA_GLOBALSINDEX, m_strVariableTableName.c_str());
  lua_newtable(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "__variable_index");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

// ---- meta text ----

CLuaMetaText::CLuaMetaText()
    : m_iUpdated(0), m_pEnvironment(nullptr), m_strOpenTag("<lua>"), m_strCloseTag("</lua>") {}

// "a<lua>x</lua>b" gives chunks "a" and "b", block "x" and the order chunk 0, block 0, chunk 1. An
// open tag without a close tag stays in the result as plain text, and an empty tag setting turns
// splitting off.
void CLuaMetaText::Parse() {
  m_Chunks.clear();
  m_Blocks.clear();
  m_Order.clear();
  const std::string& text = m_strSource;
  size_t position = 0;
  if (!m_strOpenTag.empty() && !m_strCloseTag.empty()) {
    while (position < text.size()) {
      size_t open = text.find(m_strOpenTag, position);
      if (open == std::string::npos) break;
      size_t codeStart = open + m_strOpenTag.size();
      size_t close = text.find(m_strCloseTag, codeStart);
      // No close tag after this open tag means none after any later one either.
      if (close == std::string::npos) break;
      if (open > position) {
        m_Chunks.push_back(text.substr(position, open - position));
        m_Order.push_back({false, m_Chunks.size() - 1});
      }
      m_Blocks.push_back({text.substr(codeStart, close - codeStart), std::string()});
      m_Order.push_back({true, m_Blocks.size() - 1});
      position = close + m_strCloseTag.size();
    }
  }
  if (position < text.size()) {
    m_Chunks.push_back(text.substr(position));
    m_Order.push_back({false, m_Chunks.size() - 1});
  }
}

// The returned set is shared by all instances and cleared by the next Update, so copy it to keep
// it. Blocks share one state: a global set in one is visible in later ones.
const CLuaMetaText::NameSet& CLuaMetaText::Update(const Variables& variables) {
  lua_State* L = nullptr;
  if (!m_Blocks.empty()) {
    if (m_pEnvironment && m_pEnvironment->Rebuild()) {
      L = m_pEnvironment->GetState();
    } else {
      CLog::Printf(&g_Log, "Error CLuaMetaText::Update: no Lua state, %u blocks left empty\n",
                   static_cast<unsigned>(m_Blocks.size()));
    }
  }
  // The new state contains no libraries, so paths remembered from the last run would make
  // LuaRequire skip files that are needed.
  g_LoadedLibraries.clear();
  g_MissingVariables.clear();
  g_pCurrentVariables = &variables;

  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    Block& block = m_Blocks[i];
    g_iCurrentBlock = static_cast<int>(i);
    g_OutputBuffer.clear();
    if (L) {
      if (luaL_loadbuffer(L, block.m_strCode.data(), block.m_strCode.size(), block.m_strCode.c_str()) != 0 ||
          lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        CLog::Printf(&g_Log, "Error CLuaMetaText::Update in block:\n");
        LogText(block.m_strCode);
        CLog::Printf(&g_Log, "\n");
        CLog::Printf(&g_Log, "Error message: %s\n", ErrorText(L));
      }
      // Values returned by a block are discarded; only printed text reaches the result.
      lua_settop(L, 0);
    }
    // A block that fails midway keeps what it printed before the error. Literal chunks do not get
    // this line-break conversion.
    block.m_strOutput = ToCrLf(g_OutputBuffer);
  }
  g_pCurrentVariables = nullptr;
  g_OutputBuffer.clear();

  m_strResult.clear();
  for (const Piece& piece : m_Order) {
    m_strResult += piece.m_bBlock ? m_Blocks[piece.m_Index].m_strOutput : m_Chunks[piece.m_Index];
  }
  m_iUpdated = 1;
  return g_MissingVariables;
}

int CLuaMetaText::LuaPrint(lua_State* L) {
  CheckArguments(L);
  int count = lua_gettop(L);
  // Arguments are joined without separator or line break: "a" and 1 give "a1".
  for (int i = 1; i <= count; ++i) g_OutputBuffer += ArgumentText(L, i);
  return 0;
}

int CLuaMetaText::LuaPrintToLog(lua_State* L) {
  CheckArguments(L);
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    CLog::Printf(&g_Log, "%s(%i) ", g_CurrentMetaTextName.c_str(), g_iCurrentBlock);
    CLog::Printf(&g_Log, "- %s \n", ArgumentText(L, i).c_str());
  }
  return 0;
}

// Tries every name with every pattern: "lib/?.lua" and "util" give "lib/util.lua". Without a
// storage it does nothing and raises no error.
int CLuaMetaText::LuaRequire(lua_State* L) {
  CheckArguments(L);
  int count = lua_gettop(L);
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(ArgumentText(L, i));
  Storage::IStorage* storage = g_pRequireStorage;
  if (!storage) return 0;
  // Works on a copy, so the loop stays valid if the list changes while a library runs.
  const std::vector<std::string> patterns = g_RequirePatterns;
  for (const std::string& name : names) {
    for (const std::string& pattern : patterns) {
      std::string path;
      for (char c : pattern) {
        if (c == '?')
          path += name;
        else
          path += c;
      }
      // The path is marked before its files load, so libraries that require each other do not
      // recurse forever.
      if (!g_LoadedLibraries.insert(path).second) continue;
      std::vector<std::string> found;
      storage->Find(path.c_str(), &found);
      for (const std::string& fileName : found) LoadLibraryFile(L, storage, fileName);
    }
  }
  return 0;
}

// Lua passes the table and then the key, so the key is on top. An unknown name yields 0, not nil,
// and is added to the missing set; a key that is neither string nor number yields 0 unrecorded.
int CLuaMetaText::LuaVariableIndex(lua_State* L) {
  int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pushnumber(L, 0);
    return 1;
  }
  std::string key = ArgumentText(L, -1);
  const Variables* variables = g_pCurrentVariables;
  auto found = variables ? variables->find(key) : Variables::const_iterator();
  if (variables && found != variables->end()) {
    // A known name with a null pointer reads as 0 and does not count as missing.
    lua_pushnumber(L, found->second ? static_cast<lua_Number>(*found->second) : 0);
  } else {
    g_MissingVariables.insert(key);
    lua_pushnumber(L, 0);
  }
  return 1;
}

// Only the pointer is kept and it is never released here, so the storage must stay alive while
// scripts can call LuaRequire.
void CLuaMetaText::SetRequireStorage(Storage::IStorage* storage) {
  g_pRequireStorage = storage;
}

Storage::IStorage* CLuaMetaText::GetRequireStorage() {
  return g_pRequireStorage;
}

// Ignores a pattern already in the list; the others are tried in the order they were added.
void CLuaMetaText::AddRequirePattern(const std::string& pattern) {
  if (std::find(g_RequirePatterns.begin(), g_RequirePatterns.end(), pattern) == g_RequirePatterns.end())
    g_RequirePatterns.push_back(pattern);
}

const std::vector<std::string>& CLuaMetaText::GetRequirePatterns() {
  return g_RequirePatterns;
}
