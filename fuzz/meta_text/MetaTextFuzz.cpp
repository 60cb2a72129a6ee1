// Meta text splitting, the one-line header blocks of meta effects and the effect-file header reader.
#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/LuaMetaText.h>
#include <Engine/Utils/Storage.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One file named "fuzz.xml" holding the input.
class OneFileStorage : public Storage::IStorage {
 public:
  explicit OneFileStorage(const std::string& data) : m_Data(data) {}
  // Each successful call allocates a new file object, which the caller hands back through Close to
  // be deleted; a null or different name gives null.
  Storage::IStorageFile* Open(const char* name) override {
    if (!name || std::string(name) != "fuzz.xml") return nullptr;
    return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(m_Data.data()),
                                      static_cast<int>(m_Data.size()), nullptr);
  }
  void Close(Storage::IStorageFile* file) override { delete file; }
  // The pattern is ignored: whatever is searched for, the one name is appended and the search
  // succeeds.
  bool Find(const char*, std::vector<std::string>* names) override {
    if (names) names->push_back("fuzz.xml");
    return true;
  }

 private:
  std::string m_Data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  CLuaMetaText text;
  text.SetSource(input);
  text.Parse();
  // The pieces put back together with their tags give the source again.
  std::string joined;
  // m_Order holds the source order, and m_bBlock tells which list m_Index points into, m_Blocks or
  // m_Chunks, so the index is checked against that list before use.
  for (const CLuaMetaText::Piece& piece : text.m_Order) {
    if (piece.m_bBlock) {
      if (piece.m_Index >= text.m_Blocks.size()) std::abort();
      joined += text.m_strOpenTag + text.m_Blocks[piece.m_Index].m_strCode + text.m_strCloseTag;
    } else {
      // An empty chunk would add nothing to the joined text and slip through the comparison below,
      // so it is caught here.
      if (piece.m_Index >= text.m_Chunks.size() || text.m_Chunks[piece.m_Index].empty()) std::abort();
      joined += text.m_Chunks[piece.m_Index];
    }
  }
  if (joined != input) std::abort();

  Effect effect;
  effect.LoadMetaEffect(input.data(), input.size());

  // The entry is given the address of the storage, so the storage is declared first and destroyed
  // after it.
  OneFileStorage storage(input);
  EffectFileEntry entry(&storage, nullptr, "fuzz.xml");
  entry.ReadHeader();
  return 0;
}
