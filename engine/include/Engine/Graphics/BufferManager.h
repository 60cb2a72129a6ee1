// Shared vertex and index buffer pools. Callers hold managed buffers whose bytes live in system memory; a
// pool packs the managed buffers of one kind into one Direct3D buffer, grows it in whole blocks, uploads only
// what changed and rebuilds everything after a device reset.
#pragma once

#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/Singleton.h>
#include <Engine/Utils/Log.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <dxerr.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace BufferManagerDetail {

// What differs between the vertex and the index instance.
template <class TBuffer>
struct Traits;

// A vertex pool is keyed by its FVF code, and the stride follows from that code: position plus
// diffuse colour, for example, gives 12 + 4 = 16 bytes. The caller's memory pool is kept as given.
template <>
struct Traits<IDirect3DVertexBuffer9*> {
  static const char* QualifiedUpdateName() {
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
  }
  static UINT Stride(unsigned long fvf) { return D3DXGetFVFVertexSize(static_cast<DWORD>(fvf)); }
  static unsigned long Format(unsigned long fvf) { return fvf; }
  static D3DPOOL Pool(D3DPOOL pool) { return pool; }
  static HRESULT Create(IDirect3DDevice9* device, UINT bytes, DWORD usage, unsigned long fvf, D3DPOOL pool,
                        IDirect3DVertexBuffer9** out) {
    return device->CreateVertexBuffer(bytes, usage, static_cast<DWORD>(fvf), pool, out, nullptr);
  }
  static const CRenderManager::MemoryKind kMemory = CRenderManager::kVertexBufferMemory;
  static const bool kLimited = false;
};

// Indices ignore the caller's format and memory pool: they are 16-bit in the default pool, so the
// stride of 2 and D3DFMT_INDEX16 must change together.
template <>
struct Traits<IDirect3DIndexBuffer9*> {
  static const char* QualifiedUpdateName() {
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
  }
  static UINT Stride(D3DFORMAT) { return 2; }
  static D3DFORMAT Format(D3DFORMAT) { return D3DFMT_INDEX16; }
  static D3DPOOL Pool(D3DPOOL) { return D3DPOOL_DEFAULT; }
  static HRESULT Create(IDirect3DDevice9* device, UINT bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** out) {
    return device->CreateIndexBuffer(bytes, usage, format, pool, out, nullptr);
  }
  static const CRenderManager::MemoryKind kMemory = CRenderManager::kIndexBufferMemory;
  // Makes AddManagedBuffer hold a shared pool to MaxElements; the vertex instance skips that
  // check.
  static const bool kLimited = true;
};

}  // namespace BufferManagerDetail

// CreateBuffer puts a managed buffer into a pool, Lock marks it changed, and Update has the pool
// write it to Direct3D. The manager owns the pools, while a pool holds its members only weakly, so
// a buffer lives as long as its callers keep it.
template <class TBuffer, class TFormat, unsigned long MaxElements, unsigned long GrowthBlock>
class CBufferManager : public CDeviceObject,
                       public singleton<CBufferManager<TBuffer, TFormat, MaxElements, GrowthBlock>> {
  typedef BufferManagerDetail::Traits<TBuffer> Traits;
  // The constructor and destructor are private, so the singleton base needs this access.
  friend class singleton<CBufferManager>;

 public:
  class CManagedBuffer;
  struct TBufferInfo;

  // One pool: one Direct3D buffer shared by managed buffers of the same format, usage and pool.
  struct TBufferInfo {
    // Sum of the members' sizes. A member that has expired stays counted until an upload removes
    // it.
    int m_iNeededBytes = 0;
    // Size of the Direct3D buffer in bytes, and 0 while there is none.
    int m_iAllocatedBytes = 0;
    DWORD m_dwUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    TFormat m_Format = TFormat();
    bool m_bSeparate = false;
    TBuffer m_pBuffer = nullptr;
    UINT m_uStride = 0;
    int m_iElementCount = 0;
    bool m_bUpToDate = false;
    // The list order is the byte order inside the Direct3D buffer: a member starts where the sizes
    // before it add up to.
    std::list<std::weak_ptr<CManagedBuffer>> m_Buffers;

    ~TBufferInfo() {
      if (m_pBuffer) m_pBuffer->Release();
    }

    // The byte count must be taken off the video memory total before it is zeroed. With no buffer
    // left, the next update creates one and writes every member again.
    void ReleaseBuffer() {
      if (m_pBuffer) {
        CRenderManager::GetInstance()->AddVideoMemory(Traits::kMemory,
                                                      -static_cast<INT64>(m_iAllocatedBytes));
        m_pBuffer->Release();
        m_pBuffer = nullptr;
      }
      m_iAllocatedBytes = 0;
    }

    void UpdateManagedBuffers();
  };

  // Bytes in system memory and where they were last uploaded.
  class CManagedBuffer {
   public:
    std::vector<BYTE> m_Data;
    CBufferManager* m_pManager = nullptr;
    std::weak_ptr<TBufferInfo> m_pBufferInfo;
    // Borrowed from the pool without a reference of its own; null before the first upload and
    // after a device loss.
    TBuffer m_pBuffer = nullptr;
    // Byte offset inside the shared buffer. An upload can move it when an earlier member has
    // expired, so read it after Update, not before.
    UINT m_uOffset = 0;
    bool m_bUploaded = false;
    UINT m_uBytesToUpload = 0;
    bool m_bSeparate = false;
    TFormat m_Format = TFormat();
    DWORD m_dwUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    UINT m_uStride = 0;
    int m_iElementCount = 0;
    std::string m_strOwner;

    // Hands out the system memory copy, so there is no matching unlock. A write only marks the
    // buffer and its pool as changed; the new bytes reach Direct3D at the next Update.
    BYTE* Lock(bool write) {
      if (write) {
        m_bUploaded = false;
        if (auto info = m_pBufferInfo.lock()) info->m_bUpToDate = false;
      }
      return m_Data.data();
    }

    // Brings the whole pool up to date, not just this buffer. After a failed creation m_bUploaded
    // is still false, so the next call tries again.
    void Update() {
      if (m_bUploaded) return;
      if (auto info = m_pBufferInfo.lock()) info->UpdateManagedBuffers();
    }

    int GetSize() const { return static_cast<int>(m_Data.size()); }
  };

  typedef std::shared_ptr<CManagedBuffer> ManagedBufferPtr;

  // Makes only the zero-filled system memory copy and assigns it to a pool; the Direct3D buffer
  // comes with the first update. The returned reference is `out` itself.
  std::shared_ptr<CManagedBuffer>& CreateBuffer(std::shared_ptr<CManagedBuffer>& out, UINT bytes,
                                                TFormat format, DWORD usage, D3DPOOL pool, bool separate,
                                                const char* owner) {
    auto buffer = std::make_shared<CManagedBuffer>();
    buffer->m_Format = Traits::Format(format);
    buffer->m_Pool = Traits::Pool(pool);
    buffer->m_dwUsage = usage;
    buffer->m_uStride = Traits::Stride(format);
    // Whole elements only: 100 bytes at a stride of 16 count as 6. A stride of 0 gives 0 instead
    // of a division by zero.
    buffer->m_iElementCount = buffer->m_uStride ? static_cast<int>(bytes / buffer->m_uStride) : 0;
    buffer->m_Data.assign(bytes, 0);
    buffer->m_pManager = this;
    buffer->m_strOwner = owner ? owner : "";
    IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
    if (device) {
      D3DCAPS9 caps;
      // Without stream offsets a device cannot start reading a vertex stream in the middle of a
      // buffer, so sharing is turned off whatever the caller asked for.
      if (SUCCEEDED(device->GetDeviceCaps(&caps)) && !(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        separate = true;
    }
    buffer->m_bSeparate = separate;
    AddManagedBuffer(buffer);
    out = buffer;
    return out;
  }

  // Joins the first pool with equal format, usage and memory pool that has room, else opens a new
  // one. Joining appends at the end, so the offsets of the earlier members stay valid.
  void AddManagedBuffer(const std::shared_ptr<CManagedBuffer>& buffer) {
    if (!buffer->m_bSeparate) {
      for (auto& info : m_Pools) {
        if (info->m_Format != buffer->m_Format || info->m_dwUsage != buffer->m_dwUsage ||
            info->m_Pool != buffer->m_Pool)
          continue;
        // With 990000 indices in a pool, a buffer of 20000 would make 1010000, over the limit of
        // 1000000, so the search goes on. The limit applies to joining only: a single larger
        // buffer still gets a pool of its own.
        if (Traits::kLimited &&
            static_cast<unsigned long>(info->m_iElementCount) + buffer->m_iElementCount > MaxElements)
          continue;
        info->m_iNeededBytes += buffer->GetSize();
        info->m_iElementCount += buffer->m_iElementCount;
        info->m_Buffers.push_back(buffer);
        info->m_bUpToDate = false;
        buffer->m_pBufferInfo = info;
        return;
      }
    }
    auto info = std::make_shared<TBufferInfo>();
    info->m_iNeededBytes = buffer->GetSize();
    info->m_dwUsage = buffer->m_dwUsage;
    info->m_Pool = buffer->m_Pool;
    info->m_Format = buffer->m_Format;
    info->m_bSeparate = buffer->m_bSeparate;
    info->m_uStride = buffer->m_uStride;
    info->m_iElementCount = buffer->m_iElementCount;
    info->m_Buffers.push_back(buffer);
    buffer->m_pBufferInfo = info;
    m_Pools.push_back(info);
  }

  // Default-pool buffers must be released before the device can be reset. The members' bytes
  // survive in system memory, and clearing m_bUploaded makes their next Update rebuild the pool.
  void OnLostDevice() override {
    for (auto& info : m_Pools) {
      info->ReleaseBuffer();
      info->m_bUpToDate = false;
      for (auto& weak : info->m_Buffers) {
        if (auto member = weak.lock()) {
          member->m_bUploaded = false;
          member->m_pBuffer = nullptr;
        }
      }
    }
  }

  const std::vector<std::shared_ptr<TBufferInfo>>& GetPools() const { return m_Pools; }

 private:
  CBufferManager() = default;
  ~CBufferManager() override {
    // Members that outlive the manager must not reach back into it, nor keep the buffer released below.
    for (auto& info : m_Pools)
      for (auto& weak : info->m_Buffers)
        if (auto member = weak.lock()) {
          member->m_pManager = nullptr;
          member->m_pBuffer = nullptr;
          member->m_bUploaded = false;
        }
    // Released here rather than left to the pool's destructor, which does not correct the video
    // memory total.
    for (auto& info : m_Pools) info->ReleaseBuffer();
  }

  std::vector<std::shared_ptr<TBufferInfo>> m_Pools;
};

// Works in three steps: make the Direct3D buffer large enough, find the first member whose place
// or bytes are out of date, then rewrite everything from there to the end, dropping expired
// members on the way.
template <class TBuffer, class TFormat, unsigned long MaxElements, unsigned long GrowthBlock>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowthBlock>::TBufferInfo::UpdateManagedBuffers() {
  CRenderManager* rm = CRenderManager::GetInstance();
  if (m_Buffers.empty()) {
    ReleaseBuffer();
    m_iNeededBytes = 0;
    m_iElementCount = 0;
    m_bUpToDate = true;
    return;
  }

  bool created = false;
  if (m_iAllocatedBytes < m_iNeededBytes || !m_pBuffer) {
    ReleaseBuffer();
    // No member may keep the released buffer: should the new one fail, all of them bind null until it works.
    for (auto& weak : m_Buffers)
      if (auto member = weak.lock()) {
        member->m_bUploaded = false;
        member->m_pBuffer = nullptr;
      }
    const long long block = static_cast<long long>(m_uStride) * GrowthBlock;
    // Rounds up to whole blocks, always leaving some room: at a stride of 16 a block is 80000
    // bytes, so 100000 needed bytes give 160000, and so do exactly 80000. A stride of 0 allocates
    // just what is needed.
    const long long size = block > 0 ? (m_iNeededBytes / block + 1) * block : m_iNeededBytes;
    HRESULT hr = E_FAIL;
    if (rm->m_pDevice)
      hr = Traits::Create(rm->m_pDevice, static_cast<UINT>(size), m_dwUsage, m_Format, m_Pool, &m_pBuffer);
    if (FAILED(hr)) {
      m_pBuffer = nullptr;
      CLog::Printf(&g_Log, "FAILED to create buffer: %s (%s)\n", Traits::QualifiedUpdateName(),
                   DXGetErrorStringA(hr));
      m_bUpToDate = true;
      return;
    }
    m_iAllocatedBytes = static_cast<int>(size);
    rm->AddVideoMemory(Traits::kMemory, m_iAllocatedBytes);
    created = true;
  }

  // Where the first member that needs writing starts.
  auto first = m_Buffers.begin();
  int start = 0;
  bool anything = true;
  // A new buffer has no contents yet and a dynamic one loses them to the discarding lock below, so
  // both are written from offset 0.
  if (!created && !(m_dwUsage & D3DUSAGE_DYNAMIC)) {
    anything = false;
    int offset = 0;
    for (auto it = m_Buffers.begin(); it != m_Buffers.end(); ++it) {
      auto member = it->lock();
      // An expired member counts as a change because those behind it move down. With sizes 100,
      // 200 and 300, a change in the second starts the rewrite at 100; if the second has expired,
      // the third moves from 300 to 100.
      if (!member || !member->m_bUploaded || !member->m_pBuffer) {
        first = it;
        start = offset;
        anything = true;
        break;
      }
      offset += member->GetSize();
    }
  }

  // When only empty members at the end are pending, start equals m_iNeededBytes. The lock is then
  // skipped, since Direct3D takes a size of 0 as the whole buffer.
  if (anything && start < m_iNeededBytes) {
    void* data = nullptr;
    // The discard flag is valid only for dynamic buffers; it lets the driver hand out fresh memory
    // instead of waiting for draws that still read the old one.
    DWORD flags = (m_dwUsage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    if (SUCCEEDED(m_pBuffer->Lock(static_cast<UINT>(start), static_cast<UINT>(m_iNeededBytes - start), &data,
                                  flags)) &&
        data) {
      bool removed = false;
      int offset = start;
      for (auto it = first; it != m_Buffers.end();) {
        auto member = it->lock();
        if (!member) {
          it = m_Buffers.erase(it);
          removed = true;
          continue;
        }
        member->m_pBuffer = m_pBuffer;
        // Counted from the start of the buffer, whereas `data` points at the locked range; hence
        // the subtraction of `start` in the copy.
        member->m_uOffset = static_cast<UINT>(offset);
        if (!member->m_Data.empty())
          std::memcpy(static_cast<BYTE*>(data) + (offset - start), member->m_Data.data(),
                      member->m_Data.size());
        member->m_bUploaded = true;
        offset += member->GetSize();
        ++it;
      }
      m_pBuffer->Unlock();
      // The size of an expired member can no longer be asked for, so the totals are added up anew
      // from those left. The allocation keeps its size, and the freed space serves later members.
      if (removed) {
        m_iNeededBytes = 0;
        m_iElementCount = 0;
        for (auto& weak : m_Buffers)
          if (auto member = weak.lock()) {
            m_iNeededBytes += member->GetSize();
            m_iElementCount += member->m_iElementCount;
          }
      }
    }
  }
  m_bUpToDate = true;
}

typedef CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295ul, 5000> CVertexBufferManager;
// Grows in blocks of 40000 indices, which is 80000 bytes.
typedef CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::CManagedBuffer CManagedVertexBuffer;
typedef CIndexBufferManager::CManagedBuffer CManagedIndexBuffer;
