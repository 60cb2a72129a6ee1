// The video-memory probes: WMI's controller memory for a monitor, DirectDraw's total, the display device id
// behind a monitor, and the lines they give, over DRM trees of the test's own making (and the host's Vulkan
// device where there is no card).
#include <Engine/D3DApplication/SystemReport.h>
#include <TestSupport.h>
#include <ddraw.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <platform/VideoAdapters.h>
#include <unistd.h>
#include <wbemidl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestApp.h"

using namespace apptest;

namespace {

// The texts are written to the card's files as they stand: ids in hexadecimal, memory sizes in
// decimal bytes. A null size means that its file is not created.
struct Card {
  const char* vendor;
  const char* device;
  const char* vram;  // mem_info_vram_total, null when the driver publishes none
  const char* used;
};

// Points the probes at a DRM folder built by MakeTree, through an environment variable that
// TearDown removes so that later tests do not read the made-up cards.
class VideoMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("DUSKMIRE_DRM_SYSFS"); }

  // A DRM folder with cards 0, 1, ... and a connector entry beside each, which is not a card.
  void MakeTree(const std::vector<Card>& cards) {
    const std::string root = dmtest::MakeTempDir("drm");
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const std::string card = root + "/card" + std::to_string(i);
      std::filesystem::create_directories(card + "/device");
      std::filesystem::create_directories(card + "-DP-1");
      const Card& c = cards[i];
      dmtest::WriteFile(card + "/device/vendor", std::string(c.vendor) + "\n");
      dmtest::WriteFile(card + "/device/device", std::string(c.device) + "\n");
      // The subsystem and revision are the same for every card. They appear in the expected ids as
      // SUBSYS_0E3A1002, device before vendor, and REV_C1.
      dmtest::WriteFile(card + "/device/subsystem_vendor", "0x1002\n");
      dmtest::WriteFile(card + "/device/subsystem_device", "0x0e3a\n");
      dmtest::WriteFile(card + "/device/revision", "0xc1\n");
      if (c.vram) dmtest::WriteFile(card + "/device/mem_info_vram_total", std::string(c.vram) + "\n");
      if (c.used) dmtest::WriteFile(card + "/device/mem_info_vram_used", std::string(c.used) + "\n");
      // The link's target need not exist, as symlink does not check it; its last part, testgpu, is
      // the name WMI is expected to give. A failed ASSERT leaves only this function, not the
      // calling test, and the variable below is then not set.
      ASSERT_EQ(symlink("../../../bus/pci/drivers/testgpu", (card + "/device/driver").c_str()), 0);
    }
    setenv("DUSKMIRE_DRM_SYSFS", root.c_str(), 1);
  }

  static HMONITOR Primary() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

  // DirectDraw's total and free video memory, as the player reaches it: by name from the loaded library.
  static HRESULT DirectDrawMemory(DWORD* total, DWORD* free) {
    HMODULE ddraw = LoadLibraryA("ddraw");
    if (!ddraw) return E_FAIL;
    using CreateFn = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
    // The step through void (*)() converts between unlike function types without GCC's
    // cast-function-type warning.
    auto create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void (*)()>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
    if (!create) return E_FAIL;
    IDirectDraw7* dd = nullptr;
    HRESULT hr = create(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) return hr;
    DDSCAPS2 caps = {};
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    hr = dd->GetAvailableVidMem(&caps, total, free);
    dd->Release();
    return hr;
  }
};

TEST_F(VideoMemoryTest, CardsGiveTheirMemoryAndUnknownStaysUnknown) {
  // A marker that no probe is expected to produce. It shows whether a failing call left its output
  // alone, as DirectDraw does in the "not published" case, or cleared it to 0, as WMI does.
  const DWORD kUnread = 0xABCDEF01;
  const char* const kRadeon = "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1";
  // In "published", 2147483648 bytes is 0x80000000, and taking off the 536870912 in use
  // (0x20000000) leaves 0x60000000 free. In "above 4 GB", 17179869184 bytes does not fit a DWORD,
  // and the expected answer is 0xFFF00000, 1 MB short of 4 GB. Where no use is given, free equals
  // total.
  struct Case {
    const char* name;
    std::vector<Card> cards;
    const char* pci;  // the display device id of the monitors
    HRESULT wmi;
    DWORD wmiMemory;  // what WMI reads for the primary monitor
    HRESULT dd;
    DWORD ddTotal, ddFree;
    DWORD reported;  // GetVideoMemorySize with the member still unknown
  } cases[] = {
      {"published",
       {{"0x1002", "0x73bf", "2147483648", "536870912"}},
       kRadeon,
       S_OK,
       0x80000000u,
       DD_OK,
       0x80000000u,
       0x60000000u,
       0x80000000u},
      {"above 4 GB",
       {{"0x1002", "0x73bf", "17179869184", nullptr}},
       kRadeon,
       S_OK,
       0xFFF00000u,
       DD_OK,
       0xFFF00000u,
       0xFFF00000u,
       0xFFF00000u},
      {"not published",
       {{"0x8086", "0x5912", nullptr, nullptr}},
       "PCI\\VEN_8086&DEV_5912&SUBSYS_0E3A1002&REV_C1",
       E_FAIL,
       0,
       DDERR_NODIRECTDRAWHW,
       kUnread,
       kUnread,
       0},
      // Both ids hold the monitor's device id: the first controller in WMI's order wins.
      {"two alike",
       {{"0x1002", "0x73bf", "1073741824", nullptr}, {"0x1002", "0x73bf", "2147483648", nullptr}},
       kRadeon,
       S_OK,
       0x40000000u,
       DD_OK,
       0x40000000u,
       0x40000000u,
       0x40000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new tree and overwrites the variable, so the probes below must follow the
    // folder afresh instead of keeping the previous case's cards.
    MakeTree(c.cards);
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof device;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    const std::string pci = c.pci;
    EXPECT_EQ(std::string(device.DeviceID), pci);
    WCHAR id[512];
    ASSERT_EQ(SystemReport::FindDisplayDeviceIdForMonitor(Primary(), id), S_OK);
    // The id is plain ASCII, so widening it character by character gives the right UTF-16 text.
    EXPECT_EQ(std::u16string(id), std::u16string(pci.begin(), pci.end()));

    DWORD memory = kUnread;
    EXPECT_EQ(SystemReport::QueryAdapterMemoryWmi(Primary(), &memory), c.wmi);
    EXPECT_EQ(memory, c.wmiMemory);
    DWORD total = kUnread, free = kUnread;
    EXPECT_EQ(DirectDrawMemory(&total, &free), c.dd);
    EXPECT_EQ(total, c.ddTotal);
    EXPECT_EQ(free, c.ddFree);
    // Both 0xFFFFFFFF and 0 count as unknown and lead to the probe; any other value is handed back
    // unchanged, as the last check shows.
    EXPECT_EQ(SystemReport::GetVideoMemorySize(0xFFFFFFFF), c.reported);
    EXPECT_EQ(SystemReport::GetVideoMemorySize(0), c.reported);
    // A known member is the answer, whatever DirectDraw says.
    EXPECT_EQ(SystemReport::GetVideoMemorySize(123456789), 123456789u);
  }
}

TEST_F(VideoMemoryTest, WithoutCardsTheVulkanDeviceAnswers) {
  // An empty tree still sets the variable, so the host's own cards stay out of the answer.
  MakeTree({});
  std::string name;
  unsigned long long local = 0;
  const bool vulkan = SystemReport::QueryVulkanDevice(&name, &local);
  const std::vector<dmplat::VideoAdapter> adapters = dmplat::VideoAdapters();
  // Without a Vulkan device there is no adapter at all, so the test ends here, before adapters[0]
  // is used. Starting memory at 99 proves that the failing query writes 0.
  if (!vulkan) {
    EXPECT_TRUE(adapters.empty());
    EXPECT_EQ(SystemReport::GetVideoMemorySize(0xFFFFFFFF), 0u);
    DWORD memory = 99;
    EXPECT_EQ(SystemReport::QueryAdapterMemoryWmi(Primary(), &memory), E_FAIL);
    EXPECT_EQ(memory, 0u);
    return;
  }
  ASSERT_FALSE(adapters.empty());
  EXPECT_EQ(adapters[0].name, name);
  EXPECT_EQ(adapters[0].pnpDeviceId.compare(0, 11, "VULKAN\\VEN_"), 0) << adapters[0].pnpDeviceId;
  // Vulkan reports 64 bits, so the expected value goes through the same narrowing to a DWORD
  // before the answers are compared.
  const DWORD expected = dmplat::VideoMemoryDword(local);
  EXPECT_EQ(SystemReport::GetVideoMemorySize(0xFFFFFFFF), expected);
  DWORD memory = 0;
  EXPECT_EQ(SystemReport::QueryAdapterMemoryWmi(Primary(), &memory), S_OK);
  EXPECT_EQ(memory, expected);
  NewLogText();
  D3DADAPTER_IDENTIFIER9 identifier = {};
  SystemReport::LogAdapterIdentifier(identifier, SystemReport::GetVideoMemorySize(0xFFFFFFFF));
  // The log line is in whole megabytes: 0xFFF00000 bytes would be printed as 4095MB.
  EXPECT_NE(NewLogText().find("Free video memory: " + std::to_string(expected / 1048576) + "MB\n"),
            std::string::npos);
}

TEST_F(VideoMemoryTest, AMonitorWithoutADriverHasNoDeviceId) {
  MakeTree({{"0x1002", "0x73bf", "2147483648", nullptr}});
  WCHAR id[512] = {u'x', 0};
  // An invented handle that belongs to no monitor, so the lookup has no device to find.
  const HMONITOR nowhere = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x7777));
  EXPECT_EQ(SystemReport::FindDisplayDeviceIdForMonitor(nowhere, id), E_FAIL);
  DWORD memory = 99;
  EXPECT_EQ(SystemReport::QueryAdapterMemoryWmi(nowhere, &memory), E_FAIL);
  EXPECT_EQ(memory, 0u);
  // With a valid monitor but nowhere to store the result, the query has to fail instead of writing
  // through the null pointer.
  EXPECT_EQ(SystemReport::QueryAdapterMemoryWmi(Primary(), nullptr), E_FAIL);
}

TEST_F(VideoMemoryTest, WmiAnswersOnlyWhatItHolds) {
  MakeTree({{"0x8086", "0x5912", nullptr, nullptr}});
  IWbemLocator* locator = nullptr;
  // This must come before CoInitialize, and it holds only while COM is not initialised on this
  // thread. A probe that left COM initialised in an earlier test would make it fail.
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<LPVOID*>(&locator)),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<LPVOID*>(&locator)),
            S_OK);
  IWbemServices* services = nullptr;
  BSTR other = SysAllocString(u"root\\default");
  EXPECT_EQ(locator->ConnectServer(other, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(services, nullptr);
  BSTR space = SysAllocString(u"\\\\.\\root\\cimv2");
  // The doubled backslashes are escapes, so the string is \\.\root\cimv2, 14 characters long.
  EXPECT_EQ(SysStringLen(space), 14u);
  ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
  IEnumWbemClassObject* list = nullptr;
  BSTR disks = SysAllocString(u"Win32_DiskDrive");
  EXPECT_EQ(services->CreateInstanceEnum(disks, 0, nullptr, &list), WBEM_E_INVALID_CLASS);
  BSTR controllers = SysAllocString(u"Win32_VideoController");
  ASSERT_EQ(services->CreateInstanceEnum(controllers, 0, nullptr, &list), S_OK);
  IWbemClassObject* objects[4] = {};
  ULONG got = 0;
  // Four objects are asked for and the tree has one card, so the call reports WBEM_S_FALSE,
  // meaning fewer than requested, although one was delivered.
  EXPECT_EQ(list->Next(5000, 4, objects, &got), WBEM_S_FALSE);
  ASSERT_EQ(got, 1u);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(objects[0]->Get(u"PNPDeviceID", 0, &value, nullptr, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The ending is a backslash and the digit 0, not a terminator. WMI's id is thus the display
  // device id plus an instance part, and the two cannot be compared for equality.
  EXPECT_EQ(std::u16string(value.bstrVal), u"PCI\\VEN_8086&DEV_5912&SUBSYS_0E3A1002&REV_C1\\0");
  // Clearing frees the string and sets the variant to VT_EMPTY, which makes it ready for the next
  // Get. The VT_NULL result further down owns nothing and needs no clearing.
  VariantClear(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // The driver publishes no memory: the property is there but holds nothing.
  ASSERT_EQ(objects[0]->Get(u"AdapterRAM", 0, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_NULL);
  ASSERT_EQ(objects[0]->Get(u"Name", 0, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"testgpu");
  VariantClear(&value);
  // A property the class lacks gives an error, unlike AdapterRAM above, which succeeds with a null
  // value.
  EXPECT_EQ(objects[0]->Get(u"MaxRefreshRate", 0, &value, nullptr, nullptr), WBEM_E_NOT_FOUND);
  // After a reset the list starts again.
  objects[0]->Release();
  // The single object was already taken, so nothing is left. After the reset, asking for one and
  // getting one is a full answer and returns S_OK.
  EXPECT_EQ(list->Next(5000, 1, objects, &got), WBEM_S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Next(5000, 1, objects, &got), S_OK);
  EXPECT_EQ(got, 1u);
  objects[0]->Release();
  for (BSTR s : {other, space, disks, controllers}) SysFreeString(s);
  // The interfaces are released before CoUninitialize, since none may be used once COM has been
  // shut down on the thread.
  list->Release();
  services->Release();
  locator->Release();
  CoUninitialize();
}

TEST_F(VideoMemoryTest, FormatReportsLogWhatTheAdapterSupports) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  NewLogText();
  const int textures = SystemReport::LogTextureFormats(d3d, 0, D3DFMT_X8R8G8B8);
  std::string log = NewLogText();
  // One line is logged for each supported format, so the newlines must add up to the returned
  // count.
  EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), textures);
  // The newline in the search text ties the match to the end of the name, so a longer name with
  // the same beginning does not count.
  const size_t argb = log.find("D3DFMT_A8R8G8B8\n"), dxt1 = log.find("D3DFMT_DXT1\n");
  ASSERT_NE(argb, std::string::npos) << log;
  ASSERT_NE(dxt1, std::string::npos) << log;
  EXPECT_LT(argb, dxt1);  // in the table's order
  EXPECT_EQ(log.find("UNKNOWN FORMAT"), std::string::npos);
  // As render targets fewer formats remain, the 8-bit colour formats among them.
  const int targets = SystemReport::LogTextureFormats(d3d, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8);
  log = NewLogText();
  EXPECT_LT(targets, textures);
  EXPECT_NE(log.find("D3DFMT_A8R8G8B8\n"), std::string::npos);
  // DXT1 is block-compressed and cannot be drawn to, so it drops out once the render-target usage
  // is asked for.
  EXPECT_EQ(log.find("D3DFMT_DXT1\n"), std::string::npos);

  const int depths = SystemReport::LogDepthFormats(d3d, D3DFMT_X8R8G8B8);
  log = NewLogText();
  EXPECT_GT(depths, 0);
  EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), depths);
  EXPECT_NE(log.find("D3DFMT_D24S8\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("UNKNOWN FORMAT"), std::string::npos) << log;
  // Without a Direct3D object there is nothing to ask, and the count is 0.
  EXPECT_EQ(SystemReport::LogDepthFormats(nullptr, D3DFMT_X8R8G8B8), 0);
  d3d->Release();
}

}  // namespace
