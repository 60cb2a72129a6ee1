/*
 * Checks how many small index and vertex buffers are packed into a few large Direct3D buffers,
 * called pools. A test creates members through a manager, writes their data through Lock, and
 * calls Update on one of them. That upload serves the whole pool: it creates or grows the Direct3D
 * buffer when needed and gives the members their buffer pointer and byte offset. The results are
 * read back from the Direct3D buffer, from the recorded device calls and from the memory
 * statistics. Pool counts rely on each test starting with empty managers, and call counts on
 * ClearCalls just before the step under test.
 */
#include <Engine/Utils/Log.h>

#include <cstring>
#include <string>
#include <vector>

#include "RenderCoreFixture.h"

namespace {

typedef std::shared_ptr<CManagedIndexBuffer> IndexPtr;
typedef std::shared_ptr<CManagedVertexBuffer> VertexPtr;

// Creates a member of count indices. The 32-bit format and the managed pool passed here have no
// effect, as the first test checks: indices are 16 bits wide, which is why the size is count * 2
// bytes.
IndexPtr MakeIndices(int count, bool separate = false, DWORD usage = 0) {
  IndexPtr out;
  CIndexBufferManager::GetInstance()->CreateBuffer(out, count * 2, D3DFMT_INDEX32, usage, D3DPOOL_MANAGED,
                                                   separate, "test");
  return out;
}

// Writes a rising run into the member's own memory, not into the Direct3D buffer. Lock(true) marks
// the member as changed, so the next Update uploads it; an Update without such a lock does nothing
// once the data is uploaded.
void Fill(const std::shared_ptr<CManagedIndexBuffer>& buffer, WORD first) {
  WORD* data = reinterpret_cast<WORD*>(buffer->Lock(true));
  for (int i = 0; i < buffer->m_iElementCount; ++i) data[i] = static_cast<WORD>(first + i);
}

// The bytes of the Direct3D buffer a member was uploaded to, at its offset.
std::vector<WORD> Uploaded(const std::shared_ptr<CManagedIndexBuffer>& buffer) {
  std::vector<WORD> out(buffer->m_iElementCount);
  void* data = nullptr;
  // A member without a buffer gives an empty list, which fails the comparison with the expected
  // run instead of crashing.
  if (!buffer->m_pBuffer) return {};
  EXPECT_EQ(buffer->m_pBuffer->Lock(buffer->m_uOffset, buffer->GetSize(), &data, D3DLOCK_READONLY), D3D_OK);
  std::memcpy(out.data(), data, out.size() * 2);
  buffer->m_pBuffer->Unlock();
  return out;
}

// The same run that Fill writes, with the same cast to 16 bits, for comparison with what was read
// back.
std::vector<WORD> Expected(int count, WORD first) {
  std::vector<WORD> out(count);
  for (int i = 0; i < count; ++i) out[i] = static_cast<WORD>(first + i);
  return out;
}

TEST_F(RenderCoreTest, TwoIndexBuffersShareOnePoolBackToBack) {
  IndexPtr a = MakeIndices(10), b = MakeIndices(10);
  ASSERT_EQ(CIndexBufferManager::GetInstance()->GetPools().size(), 1u);
  EXPECT_EQ(a->m_Format, D3DFMT_INDEX16);  // the format and pool asked are not used
  EXPECT_EQ(a->m_Pool, D3DPOOL_DEFAULT);
  Fill(a, 100);
  Fill(b, 200);
  // Updating b uploads a as well, because both belong to one pool.
  b->Update();
  EXPECT_EQ(a->m_pBuffer, b->m_pBuffer);
  EXPECT_EQ(a->m_uOffset, 0u);
  // Directly behind the 10 indices of a, at 2 bytes each.
  EXPECT_EQ(b->m_uOffset, 20u);
  D3DINDEXBUFFER_DESC desc;
  ASSERT_EQ(b->m_pBuffer->GetDesc(&desc), D3D_OK);
  // Space is taken in blocks of 40,000 indices, so 80,000 bytes are allocated for the 40 in use.
  // The statistics below count the allocated size.
  EXPECT_EQ(desc.Size, 80000u);
  EXPECT_EQ(Uploaded(a), Expected(10, 100));
  EXPECT_EQ(Uploaded(b), Expected(10, 200));
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 80000);
}

// A member that outlives its manager keeps no pointer to the buffer the manager released.
TEST_F(RenderCoreTest, MembersForgetTheBufferWhenTheManagerGoes) {
  IndexPtr a = MakeIndices(10);
  Fill(a, 1);
  a->Update();
  ASSERT_NE(a->m_pBuffer, nullptr);
  // The manager releases the Direct3D buffer while this test still holds the member, so the
  // member's pointers have to be cleared at this moment.
  CIndexBufferManager::DestroyInstance();
  EXPECT_EQ(a->m_pBuffer, nullptr);
  EXPECT_FALSE(a->m_bUploaded);
  EXPECT_EQ(a->m_pManager, nullptr);
  a->Update();  // no pool any more: nothing happens
  EXPECT_EQ(a->m_pBuffer, nullptr);
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 0);
}

TEST_F(RenderCoreTest, APoolGrowsInWholeBlocksAndKeepsItsMembers) {
  // 39,990 indices fill most of one block of 40,000; the next buffer needs a second block.
  IndexPtr a = MakeIndices(39990);
  Fill(a, 3);
  a->Update();
  IDirect3DIndexBuffer9* first = a->m_pBuffer;
  D3DINDEXBUFFER_DESC desc;
  ASSERT_EQ(first->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 80000u);

  IndexPtr b = MakeIndices(20);
  Fill(b, 40000);
  IndexPtr c = MakeIndices(5);  // fits the grown buffer: no further growth
  Fill(c, 77);
  // From here on only the growth is counted: b and c must be served by one new buffer, not one
  // each.
  ClearCalls();
  c->Update();
  EXPECT_EQ(Calls("CreateIndexBuffer"), 1u);
  ASSERT_NE(a->m_pBuffer, nullptr);
  ASSERT_EQ(a->m_pBuffer->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 160000u);
  EXPECT_EQ(a->m_pBuffer, b->m_pBuffer);
  // Offsets are in bytes: 39,990 * 2 = 79,980 for b, and 20 * 2 more for c.
  EXPECT_EQ(b->m_uOffset, 79980u);
  EXPECT_EQ(c->m_uOffset, 80020u);
  // The data of a came over from its own memory, although only c was updated.
  EXPECT_EQ(Uploaded(a), Expected(39990, 3));
  EXPECT_EQ(Uploaded(b), Expected(20, 40000));
  EXPECT_EQ(Uploaded(c), Expected(5, 77));
  // The old buffer's size was taken off the statistics when it was replaced.
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 160000);
  EXPECT_EQ(a->m_pBufferInfo.lock()->m_iAllocatedBytes, 160000);
  // The bytes needed are the sum over the members, 80,030, while the bytes allocated are two whole
  // blocks.
  EXPECT_EQ(a->m_pBufferInfo.lock()->m_iNeededBytes, 2 * (39990 + 20 + 5));
}

TEST_F(RenderCoreTest, IndexPoolsStopAtAMillionIndicesVertexPoolsDoNot) {
  // 999,990 + 10 is exactly the limit of 1,000,000 and still fits one pool; a single index more
  // opens the second.
  IndexPtr big = MakeIndices(999990), fits = MakeIndices(10), over = MakeIndices(1);
  EXPECT_EQ(CIndexBufferManager::GetInstance()->GetPools().size(), 2u);
  EXPECT_EQ(big->m_pBufferInfo.lock(), fits->m_pBufferInfo.lock());
  EXPECT_NE(big->m_pBufferInfo.lock(), over->m_pBufferInfo.lock());

  VertexPtr v1, v2;
  const DWORD fvf = D3DFVF_XYZ;
  // Two million vertices of 12 bytes, twice the index limit, and the next buffer still joins the
  // same pool. Nothing is uploaded here, so only the assignment to pools is tested.
  CVertexBufferManager::GetInstance()->CreateBuffer(v1, 12 * 2000000, fvf, 0, D3DPOOL_MANAGED, false, "a");
  CVertexBufferManager::GetInstance()->CreateBuffer(v2, 12 * 10, fvf, 0, D3DPOOL_MANAGED, false, "b");
  EXPECT_EQ(CVertexBufferManager::GetInstance()->GetPools().size(), 1u);
  EXPECT_EQ(v1->m_uStride, 12u);
  EXPECT_EQ(v2->m_iElementCount, 10);
}

TEST_F(RenderCoreTest, PoolsSeparateByFormatUsageAndPoolAndFlag) {
  // Five buffers end up in four pools. Only b and e match in everything that counts, since size
  // does not matter; a differs in its vertex format, c in usage and memory pool, and d in the
  // separate flag.
  VertexPtr a, b, c, d, e;
  auto* vm = CVertexBufferManager::GetInstance();
  vm->CreateBuffer(a, 24, D3DFVF_XYZ | D3DFVF_DIFFUSE, 0, D3DPOOL_MANAGED, false, "a");
  vm->CreateBuffer(b, 24, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "b");
  vm->CreateBuffer(c, 24, D3DFVF_XYZ, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "c");
  vm->CreateBuffer(d, 24, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, true, "d");
  vm->CreateBuffer(e, 36, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "e");
  EXPECT_EQ(vm->GetPools().size(), 4u);
  EXPECT_EQ(b->m_pBufferInfo.lock(), e->m_pBufferInfo.lock());
  EXPECT_NE(b->m_pBufferInfo.lock(), d->m_pBufferInfo.lock());
}

TEST_F(RenderCoreTest, WithoutStreamOffsetsEveryBufferGetsItsOwnPool) {
  // Without this capability a stream cannot start at an offset inside a buffer, so sharing is
  // given up. The bit is cleared before the buffers are made, and they turn out separate although
  // MakeIndices did not ask for it.
  dmplat::D3D9Adapters()[0].caps.DevCaps2 &= ~static_cast<DWORD>(D3DDEVCAPS2_STREAMOFFSET);
  IndexPtr a = MakeIndices(10), b = MakeIndices(10);
  EXPECT_TRUE(a->m_bSeparate);
  EXPECT_EQ(CIndexBufferManager::GetInstance()->GetPools().size(), 2u);
}

TEST_F(RenderCoreTest, LostDeviceRebuildsPoolsWithTheSameOffsetsAndClearsTheTransforms) {
  IndexPtr a = MakeIndices(10), b = MakeIndices(30), c = MakeIndices(5);
  Fill(a, 1);
  Fill(b, 50);
  Fill(c, 900);
  c->Update();
  // With 10, 30 and 5 indices these are 0, 20 and 80 bytes.
  const UINT offsets[3] = {a->m_uOffset, b->m_uOffset, c->m_uOffset};

  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 1, 2, 3);
  Manager()->SetTransform(D3DTS_VIEW, &view);
  Manager()->SetTransform(D3DTS_PROJECTION, &view);
  Manager()->SetTransform(D3DTS_WORLD, &view);
  Manager()->TransformClipPlane();

  D3DPRESENT_PARAMETERS params = m_Params;
  ASSERT_TRUE(Manager()->ResetDevice(&params));  // refused by the device if a pool kept its buffer
  EXPECT_EQ(a->m_pBuffer, nullptr);
  EXPECT_FALSE(b->m_bUploaded);
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 0);

  // The transform cache holds what the reset device holds.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // A device reset puts the transforms back to identity. Had the cache kept the old matrices, it
  // would no longer describe the device.
  for (D3DTRANSFORMSTATETYPE type : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD}) {
    D3DXMATRIX device;
    ASSERT_EQ(m_pDevice->GetTransform(type, &device), D3D_OK);
    EXPECT_EQ(std::memcmp(Manager()->GetTransform(type), &device, sizeof(device)), 0) << type;
    EXPECT_EQ(std::memcmp(Manager()->GetTransform(type), &identity, sizeof(identity)), 0) << type;
  }
  EXPECT_TRUE(Manager()->TransformClipPlane());

  a->Update();  // any member rebuilds the whole pool
  EXPECT_TRUE(c->m_bUploaded);
  EXPECT_EQ(a->m_pBuffer, c->m_pBuffer);
  // The members are laid out again in the same order and with the same sizes, so the offsets come
  // out as before.
  EXPECT_EQ(a->m_uOffset, offsets[0]);
  EXPECT_EQ(b->m_uOffset, offsets[1]);
  EXPECT_EQ(c->m_uOffset, offsets[2]);
  EXPECT_EQ(Uploaded(b), Expected(30, 50));
  EXPECT_EQ(Uploaded(c), Expected(5, 900));
}

TEST_F(RenderCoreTest, ADeadMemberLeavesAGapThatTheNextUploadCloses) {
  IndexPtr a = MakeIndices(10), b = MakeIndices(10), c = MakeIndices(10);
  Fill(a, 1);
  Fill(b, 100);
  Fill(c, 200);
  c->Update();
  // Members hold their pool weakly; this strong pointer lets the test look at its totals after b
  // has died.
  auto pool = a->m_pBufferInfo.lock();
  b.reset();
  EXPECT_EQ(pool->m_iNeededBytes, 60);  // the space stays until the next upload
  // An upload happens only if something changed, so a is written again to cause one.
  Fill(a, 7);
  a->Update();
  // c moves from 40 to 20 although it was not touched itself. An offset remembered from before an
  // Update may therefore be out of date.
  EXPECT_EQ(c->m_uOffset, 20u);
  EXPECT_EQ(Uploaded(c), Expected(10, 200));
  EXPECT_EQ(pool->m_iNeededBytes, 40);
  EXPECT_EQ(pool->m_iElementCount, 20);
  EXPECT_EQ(pool->m_Buffers.size(), 2u);
}

TEST_F(RenderCoreTest, AStaticPoolRewritesFromTheChangedMemberOn) {
  IndexPtr a = MakeIndices(10), b = MakeIndices(10), c = MakeIndices(10);
  Fill(a, 1);
  Fill(b, 100);
  Fill(c, 200);
  c->Update();
  ClearCalls();
  Fill(b, 300);
  b->Update();
  const auto& calls = dmplat::D3D9RecordedCalls(m_pDevice);
  ASSERT_EQ(Calls("IDirect3DIndexBuffer9::Lock"), 1u);
  for (const auto& call : calls)
    if (call.name == "IDirect3DIndexBuffer9::Lock") {
      // The lock starts at byte 20 and covers 40 bytes, b and c. a lies before the change and is
      // not written again.
      EXPECT_EQ(call.args[0], 20);  // from b on
      EXPECT_EQ(call.args[1], 40);
    }
  EXPECT_EQ(Uploaded(b), Expected(10, 300));
  // Reading back through Uploaded locks the buffer too, so that call is dropped before counting.
  ClearCalls();
  a->Update();  // nothing changed: no upload
  EXPECT_EQ(Calls("IDirect3DIndexBuffer9::Lock"), 0u);
}

TEST_F(RenderCoreTest, FailedCreationIsLoggedAndRetriedOnTheNextUpdate) {
  // The new text is cut out by the old length, which works only while no old lines are removed
  // from the log.
  g_Log.SetLinesLimit(-1);
  std::string before = g_Log.GetText();
  IndexPtr a = MakeIndices(10);
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  a->Update();
  std::string added = g_Log.GetText().substr(before.size());
  // The message contains the manager's type with its template arguments, among them the limit of
  // 1,000,000 and the block of 40,000 elements. Changing either of them changes this text.
  EXPECT_NE(
      added.find("FAILED to create buffer: CBufferManager<struct IDirect3DIndexBuffer9 *,enum "
                 "_D3DFORMAT,1000000,40000>::TBufferInfo::UpdateManagedBuffers (D3DERR_OUTOFVIDEOMEMORY)\n"),
      std::string::npos)
      << added;
  EXPECT_EQ(a->m_pBuffer, nullptr);
  EXPECT_FALSE(a->m_bUploaded);
  // The member is still marked as not uploaded, so this Update tries again without a new Lock.
  a->Update();
  EXPECT_NE(a->m_pBuffer, nullptr);
  EXPECT_TRUE(a->m_bUploaded);
}

TEST_F(RenderCoreTest, AFailedGrowthLeavesNoMemberOnTheReleasedBuffer) {
  IndexPtr a = MakeIndices(39990);
  Fill(a, 5);
  a->Update();
  ASSERT_NE(a->m_pBuffer, nullptr);
  IndexPtr b = MakeIndices(20);  // needs a second block
  // Growing releases the old buffer before the new one is created, so this failure leaves the pool
  // with no buffer at all.
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  b->Update();
  EXPECT_EQ(a->m_pBuffer, nullptr);  // the old buffer is gone: binding it would use a released object
  EXPECT_FALSE(a->m_bUploaded);
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 0);
  a->Update();  // tried again by any member
  ASSERT_NE(a->m_pBuffer, nullptr);
  EXPECT_EQ(a->m_pBuffer, b->m_pBuffer);
  EXPECT_EQ(Uploaded(a), Expected(39990, 5));
  // The 40,010 indices need two blocks of 80,000 bytes.
  EXPECT_EQ(Manager()->m_iIndexBufferMemory, 160000);
}

TEST_F(RenderCoreTest, FailedLockLeavesMembersNotUploaded) {
  IndexPtr a = MakeIndices(10);
  // Here the buffer is created and only filling it fails. The members must stay marked as not
  // uploaded, or a buffer without their data would count as ready.
  dmplat::D3D9FailNextLock(m_pDevice, D3DERR_INVALIDCALL);
  a->Update();
  EXPECT_FALSE(a->m_bUploaded);
  a->Update();
  EXPECT_TRUE(a->m_bUploaded);
}

TEST_F(RenderCoreTest, DynamicPoolsRewriteEverythingWithDiscard) {
  VertexPtr a, b;
  auto* vm = CVertexBufferManager::GetInstance();
  vm->CreateBuffer(a, 12 * 4, D3DFVF_XYZ, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "a");
  vm->CreateBuffer(b, 12 * 4, D3DFVF_XYZ, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "b");
  b->Update();
  ClearCalls();
  // Only b changes, yet the lock must cover all 96 bytes from 0. Discarding throws away the whole
  // content, so the 48 bytes of a have to be written again as well.
  b->Lock(true);
  b->Update();
  bool sawDiscard = false;
  for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
    if (call.name == "IDirect3DVertexBuffer9::Lock") {
      EXPECT_EQ(call.args[0], 0);
      EXPECT_EQ(call.args[1], 96);
      sawDiscard = (static_cast<DWORD>(call.args[2]) & D3DLOCK_DISCARD) != 0;
    }
  EXPECT_TRUE(sawDiscard);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(a->m_pBuffer->GetDesc(&desc), D3D_OK);
  // Vertex pools use blocks of 5,000 elements, here of 12 bytes each.
  EXPECT_EQ(desc.Size, 12u * 5000u);
}

}  // namespace
