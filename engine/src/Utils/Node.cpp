/*
 * Keeps settings as a tree in which a node maps names to values and a value may own a further
 * node. A path such as "a/b" is cut at its first slash and each level hands the rest down,
 * creating entries on a plain lookup but not on a HasValue check. Load fills the tree from a
 * registry key, subkeys first and then values, whose text carries a type digit before the payload.
 */
#include <Engine/Utils/Node.h>
#include <Engine/Utils/SystemUtils.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// Copies the whole subtree, since the destructor deletes m_pNode and two values must not own the
// same node.
Node::Value::Value(const Value& other)
    : m_pNode(other.m_pNode ? new Node(*other.m_pNode) : nullptr),
      m_fValue(other.m_fValue),
      m_iValue(other.m_iValue),
      m_strValue(other.m_strValue),
      m_iType(other.m_iType) {}

Node::Value::Value(Value&& other) noexcept
    : m_pNode(other.m_pNode),
      m_fValue(other.m_fValue),
      m_iValue(other.m_iValue),
      m_strValue(std::move(other.m_strValue)),
      m_iType(other.m_iType) {
  other.m_pNode = nullptr;
}

// The parameter is taken by value, so copying is finished before this object changes; the old node
// leaves in other and is deleted with it.
Node::Value& Node::Value::operator=(Value other) noexcept {
  std::swap(m_pNode, other.m_pNode);
  m_fValue = other.m_fValue;
  m_iValue = other.m_iValue;
  m_strValue.swap(other.m_strValue);
  m_iType = other.m_iType;
  return *this;
}

Node::Value::~Value() {
  delete m_pNode;
}

Node::Node() : m_b64BitView(Is64BitWindows()) {}

Node::~Node() {}

namespace {

void SplitPath(const std::string& path, std::string* first, std::string* rest) {
  size_t slash = path.find('/');
  if (slash == std::string::npos) {
    *first = path;
    rest->clear();
  } else {
    *first = path.substr(0, slash);
    *rest = path.substr(slash + 1);
  }
}

}  // namespace

// Returns a reference to the entry, inserting missing levels on the way. With "a/b/c" where b
// holds a plain value, the inner call throws KeyNotFound("b/c"), the remainder and not the full
// path.
Node::Value& Node::GetValue(const std::string& path) {
  std::string first, rest;
  SplitPath(path, &first, &rest);
  auto it = m_Values.find(first);
  if (it == m_Values.end()) {
    if (rest.empty()) return m_Values[first];
    Value& created = m_Values[first];
    created = Value(new Node());
    return created.m_pNode->GetValue(rest);
  }
  if (rest.empty()) return it->second;
  if (it->second.m_iType != VT_NODE || !it->second.m_pNode) throw KeyNotFound(path);
  return it->second.m_pNode->GetValue(rest);
}

Node::Value& Node::GetValueOr(const std::string& path, const std::string& fallback) {
  // This lookup inserts path when it is missing, so the entry stays behind even if the fallback is
  // returned.
  Value& value = GetValue(path);
  if (value.m_iType != VT_NONE) return value;
  return GetValue(fallback);
}

bool Node::HasValue(const std::string& path, int type) const {
  std::string first, rest;
  SplitPath(path, &first, &rest);
  auto it = m_Values.find(first);
  if (it == m_Values.end()) return false;
  if (rest.empty()) return it->second.m_iType == type;
  if (it->second.m_iType != VT_NODE || !it->second.m_pNode) return false;
  return it->second.m_pNode->HasValue(rest, type);
}

bool Node::ParseValueData(const char* data, Value* out) {
  if (!data || !out) return false;
  if (!(data[0] >= '1' && data[0] <= '3' && data[1] == ':' && data[2] == ' ')) return false;
  size_t length = std::strlen(data);
  std::vector<char> text(length + 1, '\0');
  unsigned type = 0;
  // The buffer is as long as the input, so the unbounded scan fits. The payload ends at a tab; an
  // empty one still gives a count of 1 and leaves text empty.
  if (std::sscanf(data, "%u: %[^\t]", &type, text.data()) < 1) return false;
  switch (type) {
    case VT_FLOAT: {
      float f = 0.0f;
      if (std::sscanf(text.data(), "%f", &f) != 1) f = 0.0f;
      *out = Value::Float(f);
      return true;
    }
    case VT_INT: {
      int i = 0;
      if (std::sscanf(text.data(), "%i", &i) != 1) i = 0;
      *out = Value(i);
      return true;
    }
    case VT_STRING:
      *out = Value(std::string(text.data()));
      return true;
    default:
      return false;
  }
}

bool Node::Load(HKEY root, const std::string& subKey) {
  HKEY key = nullptr;
  REGSAM access = KEY_READ | (m_b64BitView ? KEY_WOW64_64KEY : 0);
  if (RegOpenKeyExA(root, subKey.c_str(), 0, access, &key) != ERROR_SUCCESS) return false;
  DWORD valueCount = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }
  const DWORD kBufferSize = 2048;
  std::vector<char> name(kBufferSize + 1, '\0');
  for (DWORD index = 0;; ++index) {
    if (RegEnumKeyA(key, index, name.data(), kBufferSize) != ERROR_SUCCESS) break;
    name[kBufferSize] = '\0';
    std::string subName(name.data());
    // The entry under the subkey's own name must be a subtree (a name holding "/" would otherwise be taken
    // as a path and leave the entry without one).
    Value& entry = m_Values[subName];
    if (entry.m_iType != VT_NODE || !entry.m_pNode) entry = Value(new Node());
    // The open key serves as the root one level down. A failure here fails the whole load, but
    // what was read so far stays in the tree.
    if (!entry.m_pNode->Load(key, subName)) {
      RegCloseKey(key);
      return false;
    }
  }
  std::vector<char> data(kBufferSize + 1, '\0');
  for (DWORD index = 0; index < valueCount; ++index) {
    // Both lengths are overwritten by the call and must be reset for each value; data over 2048
    // bytes makes it fail and the value is skipped.
    DWORD nameLength = kBufferSize;
    DWORD dataLength = kBufferSize;
    DWORD type = 0;
    if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &dataLength) != ERROR_SUCCESS)
      continue;
    name[nameLength < kBufferSize ? nameLength : kBufferSize] = '\0';
    data[dataLength < kBufferSize ? dataLength : kBufferSize] = '\0';
    Value value;
    if (!ParseValueData(data.data(), &value)) continue;
    try {
      // A value name may be a path: "a/b" lands in the subtree that the subkey loop made for a, or
      // makes it.
      GetValue(name.data()) = value;
    } catch (const KeyNotFound&) {
      // A value name that runs through a setting of another type is left out.
    }
  }
  RegCloseKey(key);
  return true;
}
