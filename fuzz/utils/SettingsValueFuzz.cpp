// Registry data of the settings tree from arbitrary bytes.
#include <Engine/Utils/Node.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Parses the bytes as value data, up to the first NUL, then uses the full bytes as the key;
// KeyNotFound is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Node::Value value;
  Node::ParseValueData(text.c_str(), &value);
  Node tree;
  try {
    tree.GetValue(text) = value;
    tree.HasValue(text, value.m_iType);
    tree.GetValue(text + "/x");
  } catch (const Node::KeyNotFound&) {
  }
  return 0;
}
