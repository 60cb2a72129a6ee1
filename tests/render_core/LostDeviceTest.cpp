/*
 * Takes a device through loss and reset and checks that buffers and render targets let go of their
 * default-pool memory in time and come back on next use. LostDevice fills three vertex buffers and
 * one index buffer in SetUp, and CTargetHolder stands for an object that is told about the loss
 * through OnLostDevice. Each test runs UseEverything to bring the resources onto the device, calls
 * ResetDevice, then runs UseEverything again and compares counters, offsets and uploaded bytes.
 * Messages are checked by remembering the log's length first and reading what was added after it.
 */
#include <Engine/Graphics/DeviceHelpers.h>
#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Utils/Log.h>

#include <cstring>
#include <string>
#include <vector>

#include "RenderCoreFixture.h"

namespace {

// A holder of a default-pool render target, made on first use and dropped on device loss.
class CTargetHolder : public CDeviceObject {
 public:
  // Inside a destructor the virtual call resolves to this class's own OnLostDevice, so a texture
  // still held is released unless m_bForgetful is set at that time.
  ~CTargetHolder() override { OnLostDevice(); }
  IDirect3DTexture9* Get() {
    // A texture already held is returned as it is, so m_iCreated counts successful creations and
    // not calls. A failed creation leaves null, and the next call tries again.
    if (!m_pTexture) {
      IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
      if (FAILED(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                       &m_pTexture, nullptr)))
        m_pTexture = nullptr;
      else
        ++m_iCreated;
    }
    return m_pTexture;
  }
  // The count goes up before the forgetful check, so m_iLost shows that the notice arrived even
  // when the texture is kept. Clearing the pointer makes a second notice harmless and lets Get
  // create a new texture.
  void OnLostDevice() override {
    ++m_iLost;
    if (m_bForgetful) return;
    if (m_pTexture) m_pTexture->Release();
    m_pTexture = nullptr;
  }
  IDirect3DTexture9* m_pTexture = nullptr;
  int m_iCreated = 0;
  int m_iLost = 0;
  bool m_bForgetful = false;  // keeps its texture through OnLostDevice
};

class LostDevice : public RenderCoreTest {
 protected:
  void SetUp() override {
    RenderCoreTest::SetUp();
    // LogSince cuts the text at an earlier length, which works only while the log keeps its old
    // lines.
    g_Log.SetLinesLimit(-1);
    auto* vm = CVertexBufferManager::GetInstance();
    auto* im = CIndexBufferManager::GetInstance();
    // A D3DFVF_XYZ vertex is three floats, 12 bytes, so the vertex buffers take 36, 72 and 48
    // bytes; nine 16-bit indices take 18.
    vm->CreateBuffer(m_StaticA, 12 * 3, D3DFVF_XYZ, 0, D3DPOOL_DEFAULT, false, "static a");
    vm->CreateBuffer(m_StaticB, 12 * 6, D3DFVF_XYZ, 0, D3DPOOL_DEFAULT, false, "static b");
    vm->CreateBuffer(m_Dynamic, 12 * 4, D3DFVF_XYZ, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                     false, "dynamic");
    im->CreateBuffer(m_Indices, 2 * 9, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "indices");
    // Each buffer gets its own fill byte, so data uploaded to the wrong place shows up in the
    // comparison.
    Write(m_StaticA, 1);
    Write(m_StaticB, 2);
    Write(m_Dynamic, 3);
    Write(m_Indices, 4);
    // A managed texture survives a reset, so the picture needs no holder and does not block
    // ResetDevice.
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pPicture, nullptr),
              D3D_OK);
  }
  void TearDown() override {
    // The test's own references go first, because the base TearDown destroys the buffer managers
    // and then the device.
    m_StaticA.reset();
    m_StaticB.reset();
    m_Dynamic.reset();
    m_Indices.reset();
    if (m_pPicture) m_pPicture->Release();
    RenderCoreTest::TearDown();
  }

  template <class Ptr>
  static void Write(const Ptr& buffer, BYTE value) {
    std::memset(buffer->Lock(true), value, buffer->m_Data.size());
  }

  // What a frame uses: every pool member updated, the overlay rectangle drawn, the targets fetched.
  void UseEverything(std::vector<CTargetHolder*> targets) {
    m_StaticA->Update();
    m_StaticB->Update();
    m_Dynamic->Update();
    m_Indices->Update();
    // A failed ASSERT here leaves only this helper; the calling test goes on with its next line.
    for (CTargetHolder* t : targets) ASSERT_NE(t->Get(), nullptr);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    DXUtil::DrwaRect(m_pDevice, 640, 480, m_pPicture);
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  // The bytes a member's Direct3D buffer holds at its offset.
  template <class Ptr>
  static std::vector<BYTE> Uploaded(const Ptr& buffer) {
    std::vector<BYTE> out(buffer->m_Data.size());
    void* data = nullptr;
    // An empty result stands for a missing buffer or a failed lock, so a comparison with the
    // expected bytes fails instead of reading through null.
    if (!buffer->m_pBuffer ||
        FAILED(buffer->m_pBuffer->Lock(buffer->m_uOffset, buffer->GetSize(), &data, D3DLOCK_READONLY)))
      return {};
    std::memcpy(out.data(), data, out.size());
    buffer->m_pBuffer->Unlock();
    return out;
  }

  std::string LogSince(size_t before) const { return g_Log.GetText().substr(before); }

  std::shared_ptr<CManagedVertexBuffer> m_StaticA, m_StaticB, m_Dynamic;
  std::shared_ptr<CManagedIndexBuffer> m_Indices;
  IDirect3DTexture9* m_pPicture = nullptr;
};

TEST_F(LostDevice, EveryDeviceObjectReleasesBeforeTheResetAndRebuildsOnNextUse) {
  // Measured before the first use, this is the level the default pool has to fall back to after
  // the reset.
  const UINT64 implicitBytes = dmplat::D3D9DefaultPoolBytes(m_pDevice);  // back buffer and depth surface
  CTargetHolder first, second;
  UseEverything({&first, &second});
  const UINT offsetB = m_StaticB->m_uOffset;
  EXPECT_EQ(m_StaticA->m_pBuffer, m_StaticB->m_pBuffer);
  EXPECT_GT(dmplat::D3D9DefaultPoolBytes(m_pDevice), implicitBytes);
  const std::size_t before = g_Log.GetText().size();

  // The 2 gives two D3DERR_DEVICELOST answers: one just below, one after the failed reset. The
  // third query then returns D3DERR_DEVICENOTRESET, and a reset can succeed.
  dmplat::D3D9LoseDevice(m_pDevice, 2);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // A reset tried while the device is still lost fails and says so; the objects have let go already.
  D3DPRESENT_PARAMETERS params = m_Params;
  EXPECT_FALSE(Manager()->ResetDevice(&params));
  EXPECT_NE(LogSince(before).find("FAILED to reset device: D3DERR_DEVICELOST\n"), std::string::npos);
  EXPECT_EQ(first.m_pTexture, nullptr);
  EXPECT_EQ(m_StaticA->m_pBuffer, nullptr);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // Reset may write into the structure it is given, so each attempt starts from a fresh copy of
  // m_Params.
  params = m_Params;
  ASSERT_TRUE(Manager()->ResetDevice(&params));
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3D_OK);
  // Both attempts send the notice, the failed one included, hence 2; the second finds the pointer
  // already null.
  EXPECT_EQ(first.m_iLost, 2);
  EXPECT_EQ(second.m_iLost, 2);
  // Nothing of the default pool survived the reset in the objects' hands.
  EXPECT_EQ(dmplat::D3D9DefaultPoolBytes(m_pDevice), implicitBytes);
  EXPECT_EQ(Manager()->m_iVertexBufferMemory, 0);
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 0);
  for (const auto& pool : CVertexBufferManager::GetInstance()->GetPools()) {
    EXPECT_EQ(pool->m_pBuffer, nullptr);
    EXPECT_EQ(pool->m_iAllocatedBytes, 0);
  }

  // Next use re-creates everything with the same contents and layout.
  dmplat::D3D9SetRecording(m_pDevice, true);
  UseEverything({&first, &second});
  EXPECT_EQ(first.m_iCreated, 2);
  EXPECT_EQ(second.m_iCreated, 2);
  EXPECT_EQ(m_StaticB->m_uOffset, offsetB);
  // Nothing has been written since SetUp, so these bytes must have been kept outside the lost
  // Direct3D buffers. The sizes are 12 * 3, 12 * 6 and 2 * 9.
  EXPECT_EQ(Uploaded(m_StaticA), std::vector<BYTE>(36, 1));
  EXPECT_EQ(Uploaded(m_StaticB), std::vector<BYTE>(72, 2));
  EXPECT_EQ(Uploaded(m_Indices), std::vector<BYTE>(18, 4));
  EXPECT_NE(m_Dynamic->m_pBuffer, nullptr);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  EXPECT_GT(Manager()->m_iVertexBufferMemory, 0);
}

TEST_F(LostDevice, AHolderThatKeepsItsResourceBlocksTheResetUntilItLetsGo) {
  CTargetHolder good, forgetful;
  UseEverything({&good, &forgetful});
  // Set only after UseEverything has made the target, so that there is something to keep.
  forgetful.m_bForgetful = true;
  const std::size_t before = g_Log.GetText().size();
  D3DPRESENT_PARAMETERS params = m_Params;
  EXPECT_FALSE(Manager()->ResetDevice(&params));  // the layer refuses while the target lives
  EXPECT_NE(LogSince(before).find("FAILED to reset device: D3DERR_INVALIDCALL\n"), std::string::npos);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // With the flag cleared, the next notice releases the target, and so would the destructor.
  forgetful.m_bForgetful = false;
  params = m_Params;
  EXPECT_TRUE(Manager()->ResetDevice(&params));
  UseEverything({&good, &forgetful});
  // One creation before the refused reset and one after the successful one; the refused reset left
  // the first texture in place.
  EXPECT_EQ(forgetful.m_iCreated, 2);
  EXPECT_EQ(Uploaded(m_StaticB), std::vector<BYTE>(72, 2));
}

}  // namespace
