// Render-target textures that come back after a device loss.
#include <Engine/Graphics/ManagedTexture.h>
#include <Engine/Graphics/RenderManager.h>

// Nothing is created here: the constructor records the creation parameters, and the texture
// appears on the first GetTexture call. Direct3D 9 requires the default pool for render targets,
// and such resources must be released before a device reset.
CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format)
    : m_pTexture(nullptr),
      m_uWidth(width),
      m_uHeight(height),
      m_uLevels(1),
      m_Format(format),
      m_dwUsage(D3DUSAGE_RENDERTARGET),
      m_Pool(D3DPOOL_DEFAULT),
      m_hrLastCreate(S_OK) {}

// The unnamed arguments are ignored, so levels, usage and pool keep the fixed values of the
// constructor above.
CManagedTexture::CManagedTexture(UINT width, UINT height, DWORD, D3DFORMAT format, DWORD, DWORD)
    : CManagedTexture(width, height, format) {}

CManagedTexture::~CManagedTexture() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}

// Creates the texture on demand, also after OnLostDevice. The pointer is returned without an added
// reference, so callers don't own it. After a failure the member stays null and the next call
// tries again, with the reason kept in m_hrLastCreate.
IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (m_pTexture) return m_pTexture;
  IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
  if (!device) {
    m_hrLastCreate = D3DERR_INVALIDCALL;
    return nullptr;
  }
  m_hrLastCreate = device->CreateTexture(m_uWidth, m_uHeight, m_uLevels, m_dwUsage, m_Format, m_Pool,
                                         &m_pTexture, nullptr);
  if (FAILED(m_hrLastCreate)) m_pTexture = nullptr;
  return m_pTexture;
}

// Must run before the device is reset. The next GetTexture creates a new, empty texture; the old
// contents are not restored.
void CManagedTexture::OnLostDevice() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}
