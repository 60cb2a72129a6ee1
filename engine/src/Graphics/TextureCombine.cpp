// Colour copies between textures of different formats.
#include <Engine/Graphics/TextureCombine.h>
#include <Engine/Utils/Log.h>

#include <algorithm>
#include <cstring>

namespace {

// The index counts texels, so the byte offset is index * 2. memcpy keeps the access valid for an
// untyped row pointer of any alignment.
inline WORD Load16(const void* row, UINT index) {
  WORD v;
  std::memcpy(&v, static_cast<const BYTE*>(row) + index * 2, 2);
  return v;
}

// Counterpart of Load16 with the same texel index; exactly two bytes are written, so neighbouring
// texels stay as they were.
inline void Store16(void* row, UINT index, WORD v) {
  std::memcpy(static_cast<BYTE*>(row) + index * 2, &v, 2);
}

// (int)(value x maximum), truncated toward zero and masked to the field.
inline DWORD Field(float value, DWORD maximum) {
  // The maximum serves as scale and mask at once, so it must be of the form 2^n - 1. With 31, 0.5
  // gives 15.5 and is stored as 15. Values must lie in 0 to 1: the mask wraps instead of clamping,
  // so 1.5 gives 46 and then 14.
  return static_cast<DWORD>(static_cast<int>(value * static_cast<float>(maximum))) & maximum;
}

// Replaces the field (maximum << shift) of the texel by the field of value.
inline WORD Put16(WORD texel, float value, DWORD maximum, UINT shift) {
  // Clearing comes first because the new field is ORed in; old bits would otherwise show through.
  // Bits outside the field survive, which is how WriteTexel keeps the alpha of 16-bit texels.
  texel = static_cast<WORD>(texel & ~(maximum << shift));
  return static_cast<WORD>(texel | (Field(value, maximum) << shift));
}

// Dividing by the field's own maximum maps full scale to 1.0 at any width, so a 5-bit 31 becomes
// 255 when Field writes it to 8 bits.
inline float Get16(WORD texel, DWORD maximum, UINT shift) {
  return static_cast<float>((texel >> shift) & maximum) / static_cast<float>(maximum);
}

// Only selects a separate log message in CombineTextures: these formats are absent from
// CanReadTexel and would be rejected there as well.
bool IsBlockCompressed(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

}  // namespace

// This list must match the cases of ReadTexel and WriteTexel. CombineTextures asks here once and
// then ignores the result of each texel call, so a format listed here but missing there would
// repeat a stale colour or write nothing.
bool CanReadTexel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
      return true;
    default:
      return false;
  }
}

bool CanWriteTexel(D3DFORMAT format) {
  return CanReadTexel(format);
}

// Spreads each stored field over 0 to 1 and sets alpha to 1, whatever the texel's alpha bits hold.
// For an unlisted format it returns false and leaves value untouched.
bool ReadTexel(const void* row, D3DFORMAT format, UINT index, D3DXCOLOR& value) {
  const BYTE* bytes = static_cast<const BYTE*>(row);
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      // The bytes lie in memory as blue, green, red and then alpha or filler, so red is read from
      // offset 2.
      const BYTE* t = bytes + index * 4;
      value = D3DXCOLOR(t[2] / 255.0f, t[1] / 255.0f, t[0] / 255.0f, 1.0f);
      return true;
    }
    case D3DFMT_R8G8B8: {
      const BYTE* t = bytes + index * 3;
      value = D3DXCOLOR(t[2] / 255.0f, t[1] / 255.0f, t[0] / 255.0f, 1.0f);
      return true;
    }
    case D3DFMT_R5G6B5: {
      WORD t = Load16(row, index);
      value = D3DXCOLOR(Get16(t, 31, 11), Get16(t, 63, 5), Get16(t, 31, 0), 1.0f);
      return true;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      WORD t = Load16(row, index);
      value = D3DXCOLOR(Get16(t, 31, 10), Get16(t, 31, 5), Get16(t, 31, 0), 1.0f);
      return true;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      WORD t = Load16(row, index);
      value = D3DXCOLOR(Get16(t, 15, 8), Get16(t, 15, 4), Get16(t, 15, 0), 1.0f);
      return true;
    }
    case D3DFMT_A8R3G3B2: {
      // Colour sits in the low byte as 3, 3 and 2 bits; the alpha in the high byte is not read.
      WORD t = Load16(row, index);
      value = D3DXCOLOR(Get16(t, 7, 5), Get16(t, 7, 2), Get16(t, 3, 0), 1.0f);
      return true;
    }
    case D3DFMT_V8U8: {
      // The low byte travels as red and the high byte as green. Blue is 0, so a copy to a colour
      // format has no blue.
      WORD t = Load16(row, index);
      value = D3DXCOLOR(Get16(t, 255, 0), Get16(t, 255, 8), 0.0f, 1.0f);
      return true;
    }
    case D3DFMT_L6V5U5: {
      WORD t = Load16(row, index);
      // The two 5-bit fields travel as red and green, the 6-bit field at the top as blue.
      value = D3DXCOLOR(Get16(t, 31, 0), Get16(t, 31, 5), Get16(t, 63, 10), 1.0f);
      return true;
    }
    default:
      return false;
  }
}

// Writes only the colour fields: value.a is ignored and the alpha or filler bits keep what the
// destination held. The 16-bit cases therefore load the texel before changing it. In A4R4G4B4,
// 0xF000 with red 1, green 0.5 and blue 0 becomes 0xFF70.
bool WriteTexel(void* row, D3DFORMAT format, UINT index, const D3DXCOLOR& value) {
  BYTE* bytes = static_cast<BYTE*>(row);
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8: {
      // The two layouts differ only in stride. With four bytes per texel, t[3] is left alone.
      BYTE* t = bytes + index * (format == D3DFMT_R8G8B8 ? 3 : 4);
      t[2] = static_cast<BYTE>(Field(value.r, 255));
      t[1] = static_cast<BYTE>(Field(value.g, 255));
      t[0] = static_cast<BYTE>(Field(value.b, 255));
      return true;
    }
    case D3DFMT_R5G6B5: {
      WORD t = Load16(row, index);
      t = Put16(Put16(Put16(t, value.r, 31, 11), value.g, 63, 5), value.b, 31, 0);
      Store16(row, index, t);
      return true;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      WORD t = Load16(row, index);
      t = Put16(Put16(Put16(t, value.r, 31, 10), value.g, 31, 5), value.b, 31, 0);
      Store16(row, index, t);
      return true;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      WORD t = Load16(row, index);
      t = Put16(Put16(Put16(t, value.r, 15, 8), value.g, 15, 4), value.b, 15, 0);
      Store16(row, index, t);
      return true;
    }
    case D3DFMT_A8R3G3B2: {
      WORD t = Load16(row, index);
      t = Put16(Put16(Put16(t, value.r, 7, 5), value.g, 7, 2), value.b, 3, 0);
      Store16(row, index, t);
      return true;
    }
    case D3DFMT_V8U8: {
      WORD t = Load16(row, index);
      // The two fields fill the whole word, so no old bits remain, and the blue of the source is
      // dropped.
      t = Put16(Put16(t, value.r, 255, 0), value.g, 255, 8);
      Store16(row, index, t);
      return true;
    }
    case D3DFMT_L6V5U5: {
      WORD t = Load16(row, index);
      t = Put16(Put16(Put16(t, value.r, 31, 0), value.g, 31, 5), value.b, 63, 10);
      Store16(row, index, t);
      return true;
    }
    default:
      return false;
  }
}

// Copies colour level by level through ReadTexel and WriteTexel without scaling. It returns true
// only if the level counts and sizes match and every level could be locked; on false, part of the
// destination may already have changed.
bool CombineTextures(IDirect3DTexture9* destination, IDirect3DTexture9* source) {
  if (!destination || !source) return false;
  D3DSURFACE_DESC sourceInfo, destinationInfo;
  if (FAILED(source->GetLevelDesc(0, &sourceInfo)) || FAILED(destination->GetLevelDesc(0, &destinationInfo)))
    return false;
  if (IsBlockCompressed(sourceInfo.Format)) {
    CLog::Printf(&g_Log, "FAILED to read info from DXT texture!\n");
    return false;
  }
  // Formats outside the conversions would copy undefined values or nothing at all.
  if (!CanReadTexel(sourceInfo.Format) || !CanWriteTexel(destinationInfo.Format)) {
    CLog::Printf(&g_Log, "FAILED to combine textures of formats %u and %u!\n",
                 static_cast<unsigned>(destinationInfo.Format), static_cast<unsigned>(sourceInfo.Format));
    return false;
  }

  DWORD destinationLevels = destination->GetLevelCount();
  DWORD sourceLevels = source->GetLevelCount();
  bool result = destinationLevels == sourceLevels;
  // With different level counts the shared levels are still copied, though the result is already
  // false.
  DWORD levels = std::min(destinationLevels, sourceLevels);
  for (DWORD level = 0; level < levels; ++level) {
    IDirect3DSurface9* dst = nullptr;
    IDirect3DSurface9* src = nullptr;
    if (FAILED(destination->GetSurfaceLevel(level, &dst)) || FAILED(source->GetSurfaceLevel(level, &src))) {
      // The source is queried only after the destination succeeded, so dst may hold a reference
      // here while src does not.
      if (dst) dst->Release();
      result = false;
      continue;
    }
    D3DSURFACE_DESC dd, sd;
    dst->GetDesc(&dd);
    src->GetDesc(&sd);
    // Only the common top-left area is copied: 64 x 64 into 128 x 128 fills one quarter and
    // reports false.
    UINT rows = std::min(dd.Height, sd.Height);
    UINT texels = std::min(dd.Width, sd.Width);
    bool ok = dd.Width == sd.Width && dd.Height == sd.Height;

    D3DLOCKED_RECT dl, sl;
    if (FAILED(dst->LockRect(&dl, nullptr, 0))) {
      CLog::Printf(&g_Log, "FAILED to lock destination texture!\n");
      ok = false;
    } else if (FAILED(src->LockRect(&sl, nullptr, 0))) {
      CLog::Printf(&g_Log, "FAILED to lock source texture!\n");
      // The destination is already locked at this point and must be unlocked before the level is
      // given up.
      dst->UnlockRect();
      ok = false;
    } else {
      D3DXCOLOR value(0.0f, 0.0f, 0.0f, 1.0f);
      for (UINT r = 0; r < rows; ++r) {
        // Rows are stepped by Pitch, not by width times texel size, because a locked row can carry
        // padding.
        const BYTE* sourceRow = static_cast<const BYTE*>(sl.pBits) + static_cast<size_t>(r) * sl.Pitch;
        BYTE* destinationRow = static_cast<BYTE*>(dl.pBits) + static_cast<size_t>(r) * dl.Pitch;
        for (UINT i = 0; i < texels; ++i) {
          ReadTexel(sourceRow, sd.Format, i, value);
          WriteTexel(destinationRow, dd.Format, i, value);
        }
      }
      src->UnlockRect();
      dst->UnlockRect();
    }
    src->Release();
    dst->Release();
    result = result && ok;
  }
  return result;
}
