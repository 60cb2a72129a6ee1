// Free drawing and device helpers: screen quads, the gamma ramp, textures from the storage chain, projection
// of a world point to the screen.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

void DrawScreenQuad(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                    D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool blending, D3DCOLOR diffuse);
// Source-alpha blending; the application's callers pass no blending switch and get blending on.
void DrawScreenQuadAlpha(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture,
                         BYTE alpha, bool blending = true);

namespace DXUtil {
// Draws the texture over the screen rectangle (0, 0) - (width, height) through managed buffers.
void DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture);
}  // namespace DXUtil

typedef WORD (*GammaEntryFunction)(WORD entry, double parameter);
WORD GammaScaleEntry(WORD entry, double factor);
WORD GammaPowerEntry(WORD entry, double gamma);
// Builds a ramp from the one the device had at the first call and sets it on swap chain 0.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaEntryFunction entry, double parameter);
// Puts back the ramp the first ApplyGammaRamp found; does nothing when no ramp was changed.
void RestoreGammaRamp(IDirect3DDevice9* device);

// A texture made from a file of the main storage chain (owned by the caller), or null.
IDirect3DTexture9* CreateTextureFromStorage(const char* name);

// The screen position of a world point through the cached view and projection and the viewport size.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& world);
