// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Storage.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The main storage without one file (compared without case, as resource names are).
class HidingStorage : public Storage::IStorage {
 public:
  explicit HidingStorage(std::string hidden) : m_strHidden(std::move(hidden)) {}
  Storage::IStorageFile* Open(const char* name) override {
    // The hidden name gets a null file without the main storage being asked, while other names
    // open there as usual.
    return IsHidden(name) ? nullptr : Inner()->Open(name);
  }
  void Close(Storage::IStorageFile* file) override { Inner()->Close(file); }
  bool Find(const char* mask, std::vector<std::string>* names) override {
    std::vector<std::string> found;
    // Matches go into a local list first, so the filter cannot remove names the caller's vector
    // already held. The result is judged after filtering: a mask that matches only the hidden file
    // returns false, and names may be null when only that answer is wanted.
    Inner()->Find(mask, &found);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [this](const std::string& name) { return IsHidden(name.c_str()); }),
                found.end());
    if (names) names->insert(names->end(), found.begin(), found.end());
    return !found.empty();
  }

 private:
  static Storage::IStorage* Inner() { return Storage::GetMainStorage(); }
  // A null name never counts as hidden, which also keeps it away from strcasecmp.
  bool IsHidden(const char* name) const { return name && strcasecmp(name, m_strHidden.c_str()) == 0; }
  std::string m_strHidden;
};

class MaterialsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    // The manager is a singleton that outlives each test, so it must drop the device pointer
    // before the device is released.
    Manager()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "device objects");
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  void ClearRecording() { dmplat::D3D9ClearRecording(m_pDevice); }

  dmtest::HeadlessDevice m_Device;
  // Both pointers are obtained from m_Device in SetUp and are not released here.
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};
