/*
 * Finds the effect XML files of a storage, reads the name and condition textures from each, and
 * loads a whole effect the first time a lookup picks it. Lookups by pattern or by name first make
 * sure the files are listed, then try names prefixed with the material set before bare ones. One
 * shared manager owns the entries, the Lua environment handed to their meta text, and the cache of
 * compiled meta effects. Observers register with that manager when constructed and leave when
 * destroyed, so the first observer may also create the manager.
 */
#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

#include <pugixml.hpp>

#include <algorithm>
#include <regex>
#include <set>
#include <tuple>

// ---- observers ----

EffectUpdateObserver::EffectUpdateObserver() {
  EffectManager::GetInstance(Storage::GetMainStorage())->AddObserver(this);
}

// A copy is a separate object at its own address, so it registers itself; its destructor will
// unregister that same address.
EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) {
  EffectManager::GetInstance(Storage::GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver() {
  // After DestroyInstance no list holds this observer any more; nothing is made just to unregister.
  if (EffectManager* manager = EffectManager::GetExistingInstance()) manager->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer) {
  m_Observers.push_back(observer);
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer) {
  // Takes out each occurrence of the pointer and does nothing when it is absent.
  m_Observers.remove(observer);
}

void EffectUpdateManager::NotifyEffectUpdated(const std::shared_ptr<Effect>& effect) {
  // A callback may add or remove observers, which would disturb a loop over the list itself.
  // Observers added during the round are first called in the next one.
  const std::vector<EffectUpdateObserver*> snapshot(m_Observers.begin(), m_Observers.end());
  for (EffectUpdateObserver* observer : snapshot) {
    // An observer removed by an earlier call is not called.
    if (std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end()) continue;
    observer->OnEffectUpdated(effect);
  }
}

// ---- file entries ----

EffectFileEntry::EffectFileEntry(Storage::IStorage* storage, CLuaMetaTextEnvironment* environment,
                                 const std::string& fileName)
    : m_pStorage(storage), m_pFile(nullptr), m_pEnvironment(environment), m_strFileName(fileName) {}

EffectFileEntry::~EffectFileEntry() {
  CloseFile();
}

EffectFileEntry::EffectFileEntry(EffectFileEntry&& other) noexcept
    : m_pStorage(other.m_pStorage),
      m_pFile(other.m_pFile),
      m_pEnvironment(other.m_pEnvironment),
      m_strFileName(std::move(other.m_strFileName)),
      m_strEffectName(std::move(other.m_strEffectName)),
      m_ConditionTextures(std::move(other.m_ConditionTextures)),
      m_pEffect(std::move(other.m_pEffect)),
      m_pHeader(std::move(other.m_pHeader)) {
  // The handle is a raw pointer that the destructor closes, so the source must give it up or the
  // file would be closed twice.
  other.m_pFile = nullptr;
}

EffectFileEntry& EffectFileEntry::operator=(EffectFileEntry&& other) noexcept {
  if (this == &other) return *this;
  // The old file must be closed before m_pStorage is overwritten, because CloseFile closes it
  // through the storage that opened it.
  CloseFile();
  m_pStorage = other.m_pStorage;
  m_pFile = other.m_pFile;
  other.m_pFile = nullptr;
  m_pEnvironment = other.m_pEnvironment;
  m_strFileName = std::move(other.m_strFileName);
  m_strEffectName = std::move(other.m_strEffectName);
  m_ConditionTextures = std::move(other.m_ConditionTextures);
  m_pEffect = std::move(other.m_pEffect);
  m_pHeader = std::move(other.m_pHeader);
  return *this;
}

void EffectFileEntry::CloseFile() {
  if (m_pFile && m_pStorage) m_pStorage->Close(m_pFile);
  m_pFile = nullptr;
}

std::string EffectFileEntry::ReadContents() {
  if (!m_pFile) return std::string();
  int size = m_pFile->GetSize();
  if (size <= 0) return std::string();
  std::string data(static_cast<size_t>(size), '\0');
  // The same open file is read by ReadHeader and again by GetEffect, so each read has to go back
  // to the start.
  m_pFile->Seek(0);
  m_pFile->Read(&data[0], size);
  return data;
}

// Returns false only when there is no storage or the file cannot be opened. An empty or malformed
// file still returns true and leaves the effect name empty. The file stays open afterwards,
// because GetEffect reads its text later.
bool EffectFileEntry::ReadHeader() {
  CloseFile();
  m_strEffectName.clear();
  m_ConditionTextures.clear();
  m_pHeader.reset();
  m_pEffect.reset();
  if (!m_pStorage) return false;
  m_pFile = m_pStorage->Open(m_strFileName.c_str());
  if (!m_pFile) return false;

  const std::string contents = ReadContents();
  auto document = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = document->load_buffer(contents.data(), contents.size());
  m_pHeader = document;
  if (!result) return true;

  pugi::xml_node root;
  for (pugi::xml_node node = document->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      root = node;
      break;
    }
  }
  if (!root) return true;
  // In pugixml a missing child is an empty node whose value is an empty string, so a root without
  // Name or Condition needs no check.
  m_strEffectName = root.child("Name").child_value();
  for (pugi::xml_node texture : root.child("Condition").children("Texture"))
    m_ConditionTextures.push_back(texture.child_value());
  return true;
}

std::shared_ptr<Effect> EffectFileEntry::GetEffect() {
  if (m_pEffect) return m_pEffect;
  auto effect = std::make_shared<Effect>();
  effect->m_MetaText.m_pEnvironment = m_pEnvironment;
  effect->m_strFileName = m_strFileName;
  // Cached before loading, so later calls return this same object even when parsing left messages.
  m_pEffect = effect;

  const std::string contents = ReadContents();
  // True means the text holds meta blocks. Then only its name and condition are read here, and the
  // techniques are built later from the evaluated text. Otherwise the same text is parsed as a
  // plain effect file.
  if (effect->LoadMetaEffect(contents.data(), contents.size())) return effect;

  EffectFileParser parser;
  parser.Parse(contents.data(), contents.size(), effect.get());
  if (!parser.GetMessages().empty()) {
    CLog::Printf(&g_Log, "Messages on load effect file %s:\n", m_strFileName.c_str());
    for (const std::string& message : parser.GetMessages()) CLog::Printf(&g_Log, "%s\n", message.c_str());
  }
  return effect;
}

// ---- compiled meta effects ----

bool MetaEffectKey::operator<(const MetaEffectKey& other) const {
  // std::map compares its (name, value) pairs lexicographically; a prefix is smaller.
  return std::tie(m_strName, m_Values) < std::tie(other.m_strName, other.m_Values);
}

// ---- manager ----

EffectManager* EffectManager::s_pInstance = nullptr;

EffectManager* EffectManager::GetInstance(Storage::IStorage* storage) {
  // The storage counts only when the instance is made; later calls return the existing manager
  // whatever they pass.
  if (!s_pInstance) s_pInstance = new EffectManager(storage);
  return s_pInstance;
}

EffectManager* EffectManager::GetExistingInstance() {
  return s_pInstance;
}

void EffectManager::DestroyInstance() {
  EffectManager* instance = s_pInstance;
  // Cleared before the delete, so an observer destroyed along with the manager finds no instance
  // and does not touch the list being torn down.
  s_pInstance = nullptr;
  delete instance;
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_bListed(false), m_pStorage(storage) {
  if (!m_LuaEnvironment.OpenState())
    CLog::Printf(&g_Log, "Error EffectManager: the Lua state of the meta text cannot be made\n");
  CLuaMetaText::SetRequireStorage(storage);
  CLuaMetaText::AddRequirePattern("?.lua");
  CLuaMetaText::AddRequirePattern("?");
  m_LuaEnvironment.m_strVariableTableName = "Variable";
  m_LuaEnvironment.RegisterVariableTable();
  m_LuaEnvironment.RegisterFunction(&CLuaMetaText::LuaPrintToLog, "PrintToLog");
  m_LuaEnvironment.RegisterFunction(&CLuaMetaText::LuaRequire, "require");
  m_LuaEnvironment.RegisterFunction(&CLuaMetaText::LuaPrint, "print");
}

EffectManager::~EffectManager() {
  // The map holds owning raw pointers, so the effects must be deleted before the map is cleared.
  for (auto& entry : m_CompiledMetaEffects) delete entry.second;
  m_CompiledMetaEffects.clear();
  m_strMaterialSetName.clear();
  m_LuaEnvironment.CloseState();
  // The require storage is shared through static functions, so it is reset only while it is still
  // the one this manager set.
  if (CLuaMetaText::GetRequireStorage() == m_pStorage) CLuaMetaText::SetRequireStorage(nullptr);
  m_Entries.clear();
  m_Observers.clear();
}

void EffectManager::ListEffectFiles() {
  if (m_bListed) return;
  // Set before the work, so the search runs once per manager, even when there is no storage or
  // nothing is found.
  m_bListed = true;
  if (!m_pStorage) return;
  std::vector<std::string> names;
  m_pStorage->Find(".*\\.xml", &names);
  std::set<std::string> seen;
  m_Entries.reserve(names.size());
  for (const std::string& name : names) {
    // The same name twice (in two storages of a chain) opens the same file both times.
    if (!seen.insert(name).second) continue;
    EffectFileEntry entry(m_pStorage, &m_LuaEnvironment, name);
    if (!entry.ReadHeader()) {
      CLog::Printf(&g_Log, "Error EffectManager: cannot open effect file '%s'\n", name.c_str());
      continue;
    }
    m_Entries.push_back(std::move(entry));
  }
}

const std::vector<EffectFileEntry>& EffectManager::GetEntries() {
  ListEffectFiles();
  return m_Entries;
}

namespace {

// Order does not count: maps {A, B} fit the condition {B, A}, but {A} does not, because the sizes
// differ.
bool SameMaps(const std::vector<std::string>& maps, const std::vector<std::string>& condition) {
  if (maps.size() != condition.size()) return false;
  for (const std::string& map : maps) {
    if (std::find(condition.begin(), condition.end(), map) == condition.end()) return false;
  }
  return true;
}

}  // namespace

Effect* EffectManager::FindEffect(const std::vector<std::string>& maps, const char* namePattern) {
  ListEffectFiles();
  if (!namePattern) return nullptr;
  std::vector<std::string> patterns;
  // With the set "Metal" and the pattern "Sky.*", "Metal\.Sky.*" is tried on all entries before
  // "Sky.*". The whole name has to match, so the bare pattern does not find "Metal.SkyBox".
  if (!m_strMaterialSetName.empty()) patterns.push_back(m_strMaterialSetName + "\\." + namePattern);
  patterns.push_back(namePattern);
  for (const std::string& pattern : patterns) {
    std::regex expression;
    try {
      expression = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      CLog::Printf(&g_Log, "Error EffectManager::FindEffect(): bad effect name pattern '%s'\n",
                   pattern.c_str());
      // A pattern that does not compile is skipped, and the next one still gets its turn.
      continue;
    }
    for (EffectFileEntry& entry : m_Entries) {
      if (!SameMaps(maps, entry.GetConditionTextures())) continue;
      if (!std::regex_match(entry.GetEffectName(), expression)) continue;
      // The effect is loaded only now, and the entry keeps ownership of it.
      return entry.GetEffect().get();
    }
  }
  return nullptr;
}

Effect* EffectManager::GetEffectByName(const char* name) {
  ListEffectFiles();
  if (!name) return nullptr;
  const std::string prefixed = m_strMaterialSetName + "." + name;
  // Two full passes make the prefixed name win wherever it stands: with the set "Metal",
  // "Metal.Wall" is chosen over a "Wall" listed earlier.
  for (EffectFileEntry& entry : m_Entries) {
    if (entry.GetEffectName() == prefixed) return entry.GetEffect().get();
  }
  for (EffectFileEntry& entry : m_Entries) {
    if (entry.GetEffectName() == name) return entry.GetEffect().get();
  }
  return nullptr;
}

void EffectManager::SetMaterialSetName(const std::string& name) {
  if (!m_strMaterialSetName.empty())
    CLog::Printf(
        &g_Log,
        "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't "
        "be changed.\n");
  // The name is replaced even after the warning, and later lookups use the new one.
  m_strMaterialSetName = name;
}

// An effect already stored under the key is assigned in place, so pointers that
// FindCompiledMetaEffect gave out stay valid and see the new content.
void EffectManager::AddCompiledMetaEffect(const std::string& name, const std::map<std::string, int>& values,
                                          const Effect& compiled) {
  MetaEffectKey key(name, values);
  auto found = m_CompiledMetaEffects.find(key);
  if (found != m_CompiledMetaEffects.end()) {
    *found->second = compiled;
    return;
  }
  m_CompiledMetaEffects.emplace(std::move(key), new Effect(compiled));
}

// Returns null when nothing was added under the key. The manager keeps ownership of the result.
Effect* EffectManager::FindCompiledMetaEffect(const MetaEffectKey& key) {
  auto found = m_CompiledMetaEffects.find(key);
  return found == m_CompiledMetaEffects.end() ? nullptr : found->second;
}
