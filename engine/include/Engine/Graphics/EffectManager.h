// The process-wide registry of effect description files: listed once from the storage chain, chosen by the
// texture maps a surface holds and a name pattern, parsed on first request and shared.
#pragma once

#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/LuaMetaText.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage

// Holders of effect copies that want to hear of rebuilt effects. Construction registers with the manager
// over the main storage chain; destruction unregisters.
class EffectUpdateObserver {
 public:
  EffectUpdateObserver();
  EffectUpdateObserver(const EffectUpdateObserver&);
  EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }
  virtual ~EffectUpdateObserver();
  virtual void OnEffectUpdated(const std::shared_ptr<Effect>& effect) = 0;
};

class EffectUpdateManager {
 public:
  // The same observer may be listed more than once.
  virtual void AddObserver(EffectUpdateObserver* observer);
  // Removes every entry equal to observer.
  virtual void RemoveObserver(EffectUpdateObserver* observer);
  // Tells each observer in registration order; observers may unregister (or be destroyed) meanwhile.
  virtual void NotifyEffectUpdated(const std::shared_ptr<Effect>& effect);

  size_t GetObserverCount() const { return m_Observers.size(); }

 protected:
  ~EffectUpdateManager() = default;

  std::list<EffectUpdateObserver*> m_Observers;
};

// One effect file of the storage, with the header read when it was listed.
class EffectFileEntry {
 public:
  EffectFileEntry(Storage::IStorage* storage, CLuaMetaTextEnvironment* environment,
                  const std::string& fileName);
  ~EffectFileEntry();
  EffectFileEntry(EffectFileEntry&& other) noexcept;
  EffectFileEntry& operator=(EffectFileEntry&& other) noexcept;
  EffectFileEntry(const EffectFileEntry&) = delete;
  EffectFileEntry& operator=(const EffectFileEntry&) = delete;

  // Opens the file (kept open), reads its effect name and Condition texture names; false when the file
  // cannot be opened. A header that does not parse leaves an empty name and no Condition textures.
  bool ReadHeader();
  // The effect of this file, made and parsed on the first call.
  std::shared_ptr<Effect> GetEffect();

  const std::string& GetFileName() const { return m_strFileName; }
  const std::string& GetEffectName() const { return m_strEffectName; }
  const std::vector<std::string>& GetConditionTextures() const { return m_ConditionTextures; }
  bool HasEffect() const { return m_pEffect != nullptr; }

 private:
  void CloseFile();
  std::string ReadContents();

  Storage::IStorage* m_pStorage;
  Storage::IStorageFile* m_pFile;
  CLuaMetaTextEnvironment* m_pEnvironment;
  std::string m_strFileName;
  std::string m_strEffectName;
  std::vector<std::string> m_ConditionTextures;
  std::shared_ptr<Effect> m_pEffect;
  std::shared_ptr<pugi::xml_document> m_pHeader;
};

// One compilation of a meta effect: its file name and the variable values used.
struct MetaEffectKey {
  MetaEffectKey() = default;
  MetaEffectKey(const std::string& name, const std::map<std::string, int>& values)
      : m_strName(name), m_Values(values) {}
  bool operator<(const MetaEffectKey& other) const;

  std::string m_strName;
  std::map<std::string, int> m_Values;
};

class EffectManager final : public EffectUpdateManager {
 public:
  // The process-wide instance, made over storage on the first call (later arguments are ignored).
  static EffectManager* GetInstance(Storage::IStorage* storage);
  // The instance if one exists, without making one.
  static EffectManager* GetExistingInstance();
  static void DestroyInstance();

  // The first effect, in listed order, whose whole name matches "<set name>\.<pattern>" (when a material
  // set name is set) or else the pattern, and whose Condition textures are exactly maps (in any order).
  // Null when none qualifies. Not owned; valid until DestroyInstance.
  Effect* FindEffect(const std::vector<std::string>& maps, const char* namePattern);
  // "<set name>.<name>" first, then name.
  Effect* GetEffectByName(const char* name);

  void SetMaterialSetName(const std::string& name);
  const std::string& GetMaterialSetName() const { return m_strMaterialSetName; }

  // Keeps a copy of compiled under (name, values); a key already held takes the new contents in place.
  void AddCompiledMetaEffect(const std::string& name, const std::map<std::string, int>& values,
                             const Effect& compiled);
  Effect* FindCompiledMetaEffect(const MetaEffectKey& key);

  CLuaMetaTextEnvironment* GetLuaEnvironment() { return &m_LuaEnvironment; }
  Storage::IStorage* GetStorage() const { return m_pStorage; }
  // The listed files (listing them first if not yet done).
  const std::vector<EffectFileEntry>& GetEntries();

 private:
  explicit EffectManager(Storage::IStorage* storage);
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  void ListEffectFiles();

  std::vector<EffectFileEntry> m_Entries;
  bool m_bListed;
  Storage::IStorage* m_pStorage;
  CLuaMetaTextEnvironment m_LuaEnvironment;
  std::map<MetaEffectKey, Effect*> m_CompiledMetaEffects;
  std::string m_strMaterialSetName;

  static EffectManager* s_pInstance;
};
