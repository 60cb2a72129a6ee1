/*
 * Checks the text class that runs the Lua blocks embedded in an effect file. SetSource() and
 * Parse() split a text into plain chunks and code blocks; Update() runs the blocks with the given
 * variables and returns the names that were read but not supplied; GetResult() joins the chunks
 * with what the blocks printed. The environment, which comes from the fixture's manager, supplies
 * the Lua state and must be set before Update(). Errors go to the log and leave the rest of the
 * text intact, so many tests look at both the result and NewLog().
 */
#include <Engine/Graphics/LuaMetaText.h>

extern "C" {
#include <lua.h>
}

#include <string>
#include <vector>

#include "EffectManagerFixture.h"

namespace {

class LuaMetaTextTest : public EffectManagerTest {
 protected:
  // Stops after Parse(), so a test can look at chunks and blocks before any Lua code has run.
  CLuaMetaText Make(const std::string& source) {
    CLuaMetaText text;
    text.m_pEnvironment = Environment();
    text.SetSource(source);
    text.Parse();
    return text;
  }
  std::string Run(const std::string& source, const CLuaMetaText::Variables& variables = {}) {
    CLuaMetaText text = Make(source);
    text.Update(variables);
    return text.GetResult();
  }
};

// Chunks count the non-empty stretches of plain text, so neighbouring blocks have none between
// them.
TEST_F(LuaMetaTextTest, SplitsAndEvaluatesBlocks) {
  struct Case {
    const char* source;
    const char* expected;
    size_t chunks;
    size_t blocks;
  };
  // print puts nothing between its arguments and turns a lone line feed into CR LF, while an
  // existing CR LF is not doubled. A block ends at the first closing tag, so an opening tag inside
  // the code is just code. An unclosed or upper-case tag stays plain text.
  const Case cases[] = {
      {"a<lua>print('x')</lua>b", "axb", 2, 1},
      {"<lua>print(1, '\\n')</lua>", "1\r\n", 0, 1},
      {"<lua>print('a\\r\\nb\\n\\n')</lua>", "a\r\nb\r\n\r\n", 0, 1},
      {"<lua>print(1)</lua><lua>print(2)</lua>", "12", 0, 2},
      {"x<lua>print(1)</lua>y<lua>print(2)</lua>z", "x1y2z", 3, 2},
      {"plain text\n", "plain text\n", 1, 0},
      {"", "", 0, 0},
      {"a<lua>print(1)", "a<lua>print(1)", 1, 0},
      {"a<LUA>print(1)</LUA>", "a<LUA>print(1)</LUA>", 1, 0},
      {"<lua>print('<lua>')</lua>", "<lua>", 0, 1},
      {"<lua></lua>-", "-", 1, 1},
      {"<lua>print(string.format('%03d', 7), math.max(2, 9))</lua>", "0079", 0, 1},
  };
  for (const Case& c : cases) {
    CLuaMetaText text = Make(c.source);
    EXPECT_EQ(text.m_Chunks.size(), c.chunks) << c.source;
    EXPECT_EQ(text.m_Blocks.size(), c.blocks) << c.source;
    EXPECT_EQ(text.HasBlocks(), c.blocks > 0) << c.source;
    EXPECT_EQ(text.m_iUpdated, 0);
    EXPECT_TRUE(text.Update({}).empty()) << c.source;
    EXPECT_EQ(text.GetResult(), c.expected) << c.source;
    EXPECT_EQ(text.GetResultLength(), std::string(c.expected).size());
    // Set by Update() even for a text without blocks.
    EXPECT_EQ(text.m_iUpdated, 1);
  }
}

TEST_F(LuaMetaTextTest, VariablesAndTheMissingSet) {
  int a = 2;
  int negative = -7;
  CLuaMetaText::Variables variables{{"A", &a}, {"Null", nullptr}, {"Neg", &negative}};
  // A variable given as null reads as 0 and is not missing. One that was not given also reads as
  // 0, but is reported once, however often it is read. The key 1 is looked up and reported as the
  // string "1", whereas the key true gives 0 and is not reported.
  CLuaMetaText text = Make(
      "<lua>print(Variable.A, ',', Variable.Null, ',', Variable.Neg)</lua>|"
      "<lua>print(Variable.Missing, Variable.Missing, Variable.Other)</lua>|"
      "<lua>print(Variable[true], Variable[1])</lua>");
  CLuaMetaText::NameSet missing = text.Update(variables);
  EXPECT_EQ(text.GetResult(), "2,0,-7|000|00");
  EXPECT_EQ(missing, (CLuaMetaText::NameSet{"1", "Missing", "Other"}));

  // The caller supplies what was missing and runs again: the set is rebuilt from scratch.
  int m = 5;
  variables["Missing"] = &m;
  variables["Other"] = nullptr;
  variables["1"] = &a;
  EXPECT_TRUE(text.Update(variables).empty());
  EXPECT_EQ(text.GetResult(), "2,0,-7|550|02");
  // The map holds pointers, so the next Update() sees the new number without any change to the
  // map. Both "A" and "1" point to a.
  a = 4;
  text.Update(variables);
  EXPECT_EQ(text.GetResult(), "4,0,-7|550|04");
}

// The first block prints 1 and the second 11, which together read 111. If the state survived into
// the second Update(), the result would be 1222.
TEST_F(LuaMetaTextTest, BlocksShareOneStatePerUpdateAndEveryUpdateGetsANewOne) {
  CLuaMetaText text = Make("<lua>n = (n or 0) + 1; print(n)</lua><lua>n = n + 10; print(n)</lua>");
  text.Update({});
  EXPECT_EQ(text.GetResult(), "111");
  text.Update({});
  EXPECT_EQ(text.GetResult(), "111");

  // A text without blocks leaves the state alone.
  lua_State* L = Environment()->GetState();
  ASSERT_NE(L, nullptr);
  // Leaves a mark in the state: a newly created state would not have this global.
  lua_pushnumber(L, 42);
  lua_setfield(L, LUA_GLOBALSINDEX, "kept");
  CLuaMetaText plain = Make("no blocks");
  EXPECT_TRUE(plain.Update({}).empty());
  EXPECT_EQ(plain.GetResult(), "no blocks");
  // Asks the environment for its state again instead of using L, so that a replaced state would be
  // noticed.
  lua_getfield(Environment()->GetState(), LUA_GLOBALSINDEX, "kept");
  EXPECT_EQ(lua_tonumber(Environment()->GetState(), -1), 42);
  lua_pop(Environment()->GetState(), 1);
}

TEST_F(LuaMetaTextTest, ErrorsAreLoggedWithTheBlockAndLineAndLaterBlocksRun) {
  const std::string compileError = "print('never')\nx = = 1";
  const std::string runtimeError = "print('partial')\nlocal t = nil\nprint(t.field)";
  CLuaMetaText text =
      Make("[<lua>" + compileError + "</lua>][<lua>" + runtimeError + "</lua>][<lua>print('ok')</lua>]");
  text.Update({});
  EXPECT_EQ(text.GetResult(), "[][partial][ok]");
  const std::string log = NewLog();
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\n" + compileError + "\nError message: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\n" + runtimeError + "\nError message: "),
            std::string::npos)
      << log;
  // Lua counts lines from the start of the block, not from the start of the text.
  EXPECT_NE(log.find("]:2: "), std::string::npos) << log;
  EXPECT_NE(log.find(":3: attempt to index local 't'"), std::string::npos) << log;
  // print writes to the result and leaves the log alone.
  EXPECT_EQ(log.find("ok"), std::string::npos);
}

TEST_F(LuaMetaTextTest, PrintAndPrintToLogTakeOnlyStringsAndNumbers) {
  g_CurrentMetaTextName = "Mix.xml";
  // Four of the calls get a table or nil. The arguments are checked before anything is written,
  // since the 'b' in front of the table does not reach the result either.
  CLuaMetaText text = Make(
      "<lua>print('a')</lua><lua>PrintToLog('first', 2)\nprint('b', {})</lua><lua>PrintToLog(nil)</lua>"
      "<lua>require({})</lua><lua>print(nil)</lua>");
  text.Update({});
  EXPECT_EQ(text.GetResult(), "a");
  const std::string log = NewLog();
  // PrintToLog writes a line for each argument, with the current meta text name and the line
  // within the block in front.
  EXPECT_NE(log.find("Mix.xml(1) - first \nMix.xml(1) - 2 \n"), std::string::npos) << log;
  size_t count = 0;
  for (size_t at = log.find("incorrect argument"); at != std::string::npos;
       at = log.find("incorrect argument", at + 1))
    ++count;
  EXPECT_EQ(count, 4u) << log;
  EXPECT_NE(log.find("]:2: incorrect argument"), std::string::npos) << log;
}

// Sizes far beyond a typical effect file, to show that neither the splitting nor the logging cuts
// a text short.
TEST_F(LuaMetaTextTest, LongBlocksAndChunks) {
  const std::string longChunk(2 * 1024 * 1024, 'c');
  const std::string longString(300000, 'x');
  std::string code = "local s = '" + longString + "'\n";
  for (int i = 0; i < 2000; ++i) code += "-- line " + std::to_string(i) + "\n";
  code += "print(#s, s:sub(1, 3))";
  CLuaMetaText text = Make(longChunk + "<lua>" + code + "</lua>" + longChunk);
  ASSERT_EQ(text.m_Blocks.size(), 1u);
  EXPECT_EQ(text.m_Blocks[0].m_strCode, code);
  text.Update({});
  EXPECT_EQ(text.GetResult(), longChunk + "300000xxx" + longChunk);

  // A long failing block is logged whole.
  CLuaMetaText failing = Make("<lua>" + code + "\nerror('late failure')</lua>");
  failing.Update({});
  const std::string log = NewLog();
  EXPECT_NE(log.find(code + "\nerror('late failure')\nError message: "), std::string::npos);
  EXPECT_NE(log.find(":2003: late failure"), std::string::npos);
}

// Each load of Counter.lua raises a global, so the printed number tells how often the file ran in
// the current state.
TEST_F(LuaMetaTextTest, RequireLoadsLibrariesOncePerUpdateThroughBothPatterns) {
  WriteFront("Counter.lua", "loads = (loads or 0) + 1\n");
  WriteFront("Broken.lua", "this is not lua\n");
  WriteFront("NoExtension", "plain = 'yes'\n");
  // The first two blocks print 1 each because they share a state and the file is already loaded. A
  // name that is not found and a library that does not compile do not stop the block that asked
  // for them.
  CLuaMetaText text = Make(
      "<lua>require('Counter', 'Counter')\nrequire('Counter.lua')\nprint(loads)</lua>"
      "<lua>require('Counter')\nprint(loads)</lua>"
      "<lua>require('Nothing', 'Broken')\nprint('after')</lua>"
      "<lua>require('NoExtension')\nprint(plain)</lua>");
  text.Update({});
  // "Counter.lua" through "?" is the path already loaded; "Counter.lua.lua" finds nothing.
  EXPECT_EQ(text.GetResult(), "11afteryes");
  // The new state has lost the global, so the record of loaded files must start afresh too;
  // otherwise loads would be nil here.
  text.Update({});
  EXPECT_EQ(text.GetResult(), "11afteryes");
  const std::string log = NewLog();
  EXPECT_NE(log.find("Error LoadLuaLibraries in file 'Broken.lua' = 1 \n"), std::string::npos) << log;
}

TEST_F(LuaMetaTextTest, WithoutAnEnvironmentBlocksStayEmpty) {
  CLuaMetaText text;
  text.SetSource("a<lua>print('x')</lua>b");
  text.Parse();
  EXPECT_TRUE(text.Update({}).empty());
  // The plain chunks survive, and the block contributes nothing.
  EXPECT_EQ(text.GetResult(), "ab");
  EXPECT_NE(NewLog().find("no Lua state"), std::string::npos);
}

}  // namespace
