/*
 * Checks a tree of typed settings addressed by paths such as "A/B/C", and its loading from the
 * registry. Registry strings carry their type as a leading digit; ParseValueData turns them into
 * values, and Load merges those into the tree, with subkeys becoming nested nodes. The plain tests
 * fix the rules for lookup, assignment and copying, and the registry tests then show which entries
 * Load takes, skips or leaves alone.
 */
#include <Engine/Utils/Node.h>
#include <Engine/Utils/SystemUtils.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NodeValueDataTest, ParsesTheThreeForms) {
  struct Case {
    const char* data;
    bool accepted;
    int type;
    float f;
    int i;
    std::string text;
  };
  // The form is a digit from 1 to 3, a colon and one space; anything else is refused. What follows
  // may be unreadable and is still accepted, as 0. Integers honour their prefix, so "010" is 8 and
  // "0x10" is 16, and a string ends at a tab.
  const Case cases[] = {
      {"1: 2.5", true, Node::VT_FLOAT, 2.5f, 0, ""},
      {"1: -0.125", true, Node::VT_FLOAT, -0.125f, 0, ""},
      {"1: 2.500000", true, Node::VT_FLOAT, 2.5f, 0, ""},
      {"1: abc", true, Node::VT_FLOAT, 0.0f, 0, ""},
      {"2: 42", true, Node::VT_INT, 0.0f, 42, ""},
      {"2: 010", true, Node::VT_INT, 0.0f, 8, ""},
      {"2: 0x10", true, Node::VT_INT, 0.0f, 16, ""},
      {"2: -7", true, Node::VT_INT, 0.0f, -7, ""},
      {"2: ", true, Node::VT_INT, 0.0f, 0, ""},
      {"2: nonsense", true, Node::VT_INT, 0.0f, 0, ""},
      {"3: a b", true, Node::VT_STRING, 0.0f, 0, "a b"},
      {"3: a\tmore", true, Node::VT_STRING, 0.0f, 0, "a"},
      {"3: ", true, Node::VT_STRING, 0.0f, 0, ""},
      {"3: de", true, Node::VT_STRING, 0.0f, 0, "de"},
      {"4: 1", false, 0, 0.0f, 0, ""},
      {"0: 1", false, 0, 0.0f, 0, ""},
      {"1:2.5", false, 0, 0.0f, 0, ""},
      {"2:\t5", false, 0, 0.0f, 0, ""},
      {" 2: 5", false, 0, 0.0f, 0, ""},
      {"", false, 0, 0.0f, 0, ""},
      {"2", false, 0, 0.0f, 0, ""},
  };
  for (const Case& c : cases) {
    Node::Value value;
    EXPECT_EQ(Node::ParseValueData(c.data, &value), c.accepted) << c.data;
    if (!c.accepted) {
      EXPECT_EQ(value.m_iType, Node::VT_NONE) << c.data;
      continue;
    }
    EXPECT_EQ(value.m_iType, c.type) << c.data;
    EXPECT_FLOAT_EQ(value.m_fValue, c.f) << c.data;
    EXPECT_EQ(value.m_iValue, c.i) << c.data;
    EXPECT_EQ(value.GetString(), c.text) << c.data;
    EXPECT_EQ(value.GetInt(), c.i) << c.data;
  }
}

TEST(NodeValueTest, AssignmentReplacesEveryField) {
  Node tree;
  // The reference stays bound to the entry in the tree, so each assignment below replaces the
  // stored value itself.
  Node::Value& entry = tree.GetValue("Entry");
  EXPECT_EQ(entry.GetInt(), 0);  // unset
  entry = Node::Value(std::string("7"));
  EXPECT_EQ(entry.GetInt(), 0);  // a text reads as no integer
  EXPECT_EQ(entry.GetString(), "7");
  entry = Node::Value(7);
  EXPECT_EQ(entry.GetInt(), 7);
  EXPECT_EQ(entry.m_strValue, "");
  EXPECT_EQ(entry.GetString(), "");
  entry = Node::Value::Float(0.5f);
  EXPECT_EQ(entry.GetInt(), 0);
  EXPECT_EQ(entry.m_iValue, 0);
  EXPECT_FLOAT_EQ(entry.m_fValue, 0.5f);
  // The value takes over the new node; nothing here deletes it.
  entry = Node::Value(new Node());
  entry.m_pNode->GetValue("Inner") = Node::Value(3);
  entry = Node::Value(2);  // the subtree goes with the old value
  EXPECT_EQ(entry.m_pNode, nullptr);
  EXPECT_FLOAT_EQ(entry.m_fValue, 0.0f);
  EXPECT_EQ(entry.GetInt(), 2);
}

// Looking up a path for access creates it: A and A/B become nodes and C an entry without a type.
// HasValue with VT_NONE is therefore true for C although nothing was assigned.
TEST(NodeTest, GetValueMakesMissingComponents) {
  Node tree;
  Node::Value& value = tree.GetValue("A/B/C");
  EXPECT_EQ(value.m_iType, Node::VT_NONE);
  EXPECT_TRUE(tree.HasValue("A", Node::VT_NODE));
  EXPECT_TRUE(tree.HasValue("A/B", Node::VT_NODE));
  EXPECT_TRUE(tree.HasValue("A/B/C", Node::VT_NONE));
  EXPECT_FALSE(tree.HasValue("A/B/C", Node::VT_INT));
  value = Node::Value(5);
  EXPECT_EQ(tree.GetValue("A/B/C").m_iValue, 5);
  // A second lookup must find the same entry and not make a new one, so references already handed
  // out stay usable.
  EXPECT_EQ(&tree.GetValue("A/B/C"), &value);
}

// A setting is not turned into a node to make room for a deeper path; GetValue throws instead.
// HasValue answers false in the same case.
TEST(NodeTest, DescendingBelowASettingThrows) {
  Node tree;
  tree.GetValue("ShowFPS") = Node::Value(1);
  EXPECT_THROW(tree.GetValue("ShowFPS/Deeper"), Node::KeyNotFound);
  EXPECT_FALSE(tree.HasValue("ShowFPS/Deeper", Node::VT_NONE));
  EXPECT_FALSE(tree.HasValue("Missing/Deeper", Node::VT_NONE));
  // Shows that the query for "Missing/Deeper" just above did not create its first component.
  EXPECT_FALSE(tree.HasValue("Missing", Node::VT_NONE));
  EXPECT_TRUE(tree.HasValue("ShowFPS", Node::VT_INT));
}

TEST(NodeTest, GetValueOrFallsBackOnUnsetValues) {
  Node tree;
  tree.GetValue("ModeWidth") = Node::Value(800);
  EXPECT_EQ(tree.GetValueOr("ModeWidth0", "ModeWidth").m_iValue, 800);
  // The lookup itself left ModeWidth0 behind as an unset entry. Being present is thus not enough
  // to win over the fallback; it must hold a value, as 1024 does below.
  EXPECT_TRUE(tree.HasValue("ModeWidth0", Node::VT_NONE));
  tree.GetValue("ModeWidth0") = Node::Value(1024);
  EXPECT_EQ(tree.GetValueOr("ModeWidth0", "ModeWidth").m_iValue, 1024);
}

TEST(NodeTest, NamesAreCaseSensitiveAndValuesCopyDeeply) {
  Node tree;
  tree.GetValue("Key/Name") = Node::Value(std::string("x"));
  EXPECT_FALSE(tree.HasValue("key/Name", Node::VT_STRING));
  Node copy = tree;
  // Changes a nested value, so a copy that shared its subtrees would alter the original too.
  copy.GetValue("Key/Name") = Node::Value(std::string("y"));
  EXPECT_EQ(tree.GetValue("Key/Name").GetString(), "x");
  EXPECT_EQ(copy.GetValue("Key/Name").GetString(), "y");
  EXPECT_EQ(Node::Value(3).GetString(), "");
}

// Writes below one root key and does not clear it afterwards. Tests whose entries must not mix add
// a digit to the root, as in "Software\NodeTest2".
class NodeRegistryTest : public testing::Test {
 protected:
  void Write(const std::string& subKey, const std::string& name, const std::string& data) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, m_Root + subKey, name, data, true), S_OK);
  }
  std::string m_Root = "Software\\NodeTest";
};

TEST_F(NodeRegistryTest, LoadReadsValuesAndSubkeys) {
  Write("", "ShowFPS", "2: 1");
  Write("", "Gamma", "1: 0.75");
  Write("", "Language", "3: de");
  Write("", "Plain", "no prefix");
  Write("", "Unknown", "4: 5");
  Write("\\A", "B", "1: 2.5");
  Write("\\A\\Deep", "C", "2: 0x20");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_Root.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD number = 3;
  // Written directly, because the helper can only store strings. Load is expected to pass over a
  // value of another registry type.
  RegSetValueExA(key, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);

  Node tree;
  // Load merges: Kept is absent from the registry and survives, while ShowFPS goes from 0 to the
  // stored 1.
  tree.GetValue("Kept") = Node::Value(9);
  tree.GetValue("ShowFPS") = Node::Value(0);
  ASSERT_TRUE(tree.Load(HKEY_LOCAL_MACHINE, m_Root));
  EXPECT_EQ(tree.GetValue("ShowFPS").m_iValue, 1);
  EXPECT_FLOAT_EQ(tree.GetValue("Gamma").m_fValue, 0.75f);
  EXPECT_EQ(tree.GetValue("Language").GetString(), "de");
  EXPECT_EQ(tree.GetValue("Kept").m_iValue, 9);
  EXPECT_TRUE(tree.HasValue("A", Node::VT_NODE));
  EXPECT_TRUE(tree.HasValue("A/B", Node::VT_FLOAT));
  EXPECT_FLOAT_EQ(tree.GetValue("A/B").m_fValue, 2.5f);
  EXPECT_EQ(tree.GetValue("A/Deep/C").m_iValue, 32);
  // Entries without a usable prefix are left out, yet Load as a whole still succeeded above.
  EXPECT_FALSE(tree.HasValue("Plain", Node::VT_STRING));
  EXPECT_FALSE(tree.HasValue("Unknown", Node::VT_INT));
  EXPECT_FALSE(tree.HasValue("Dword", Node::VT_INT));
}

TEST_F(NodeRegistryTest, LoadOfMissingKeyFailsAndKeepsTree) {
  Node tree;
  tree.GetValue("ShowBlackScreens") = Node::Value(1);
  EXPECT_FALSE(tree.Load(HKEY_LOCAL_MACHINE, "Software\\NoSuchKeyAnywhere"));
  EXPECT_EQ(tree.GetValue("ShowBlackScreens").m_iValue, 1);
}

// A registry key name may contain '/', which separates components in the tree. The nested keys A\B
// are reached by the path "A/B", while the single key "A/B" becomes one top-level entry with that
// literal name.
TEST_F(NodeRegistryTest, SubkeyNamedLikeAPathGetsItsOwnSubtree) {
  Write("3\\A\\B", "Inner", "2: 1");
  Write("3\\A/B", "Flat", "2: 2");
  Node tree;
  ASSERT_TRUE(tree.Load(HKEY_LOCAL_MACHINE, m_Root + "3"));
  EXPECT_EQ(tree.GetValue("A/B/Inner").m_iValue, 1);
  // Searches the map itself, because GetValue would split the name at the slash and end up in the
  // other subtree.
  const auto& values = tree.GetValues();
  auto flat = values.find("A/B");
  ASSERT_NE(flat, values.end());
  ASSERT_EQ(flat->second.m_iType, Node::VT_NODE);
  ASSERT_NE(flat->second.m_pNode, nullptr);
  EXPECT_EQ(flat->second.m_pNode->GetValue("Flat").m_iValue, 2);
}

// Value names are read as paths, so "Group/Inner" creates the node Group. "Flag/Inner" would have
// to descend below an integer, and Load must drop that one entry without failing or changing Flag.
TEST_F(NodeRegistryTest, ValueNameRunningThroughASettingIsSkipped) {
  Write("2", "Flag", "2: 1");
  Write("2", "Flag/Inner", "2: 2");
  Write("2", "Group/Inner", "2: 3");
  Node tree;
  ASSERT_TRUE(tree.Load(HKEY_LOCAL_MACHINE, m_Root + "2"));
  EXPECT_EQ(tree.GetValue("Flag").m_iValue, 1);
  EXPECT_EQ(tree.GetValue("Group/Inner").m_iValue, 3);
}

}  // namespace
