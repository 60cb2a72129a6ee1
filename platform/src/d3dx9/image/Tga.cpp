// Targa images: colour-mapped, true-colour and grey, uncompressed or run-length encoded,
// 8, 15, 16, 24 and 32 bits, either origin.
#include <cstring>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

struct Header {
  std::uint32_t idLength, mapType, imageType, mapFirst, mapLength, mapEntryBits, width, height, depth,
      descriptor;
};

// Reads up to byte 17, so at least 18 bytes must be present; LooksLikeTga checks this first.
Header ReadHeader(const std::uint8_t* d) {
  return {d[0], d[1], d[2], U16(d + 3), U16(d + 5), d[7], U16(d + 12), U16(d + 14), d[16], d[17]};
}

// Targa files carry no leading signature, so recognition rests on these fields agreeing with each
// other. Later code relies on the depths admitted here.
bool Plausible(const Header& h) {
  if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return false;
  // Bit 3 of the type marks run-length encoding: type 10 is type 2 packed.
  const std::uint32_t base = h.imageType & ~8u;
  if (h.imageType != base && h.imageType != (base | 8)) return false;
  switch (base) {
    case 1:
      return h.mapType == 1 && h.mapLength > 0 && (h.depth == 8 || h.depth == 16) &&
             (h.mapEntryBits == 15 || h.mapEntryBits == 16 || h.mapEntryBits == 24 || h.mapEntryBits == 32);
    case 2:
      // A true-colour or grey file may still carry a colour map; DecodeTga steps over it.
      return h.mapType <= 1 && (h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32);
    case 3:
      return h.mapType <= 1 && (h.depth == 8 || h.depth == 16);
    default:
      return false;
  }
}

// One stored value to RGBA. `bits` is the value's size; `grey` for image type 3.
void Texel(const std::uint8_t* p, std::uint32_t bits, bool grey, bool alpha16, std::uint8_t* o) {
  if (grey) {
    o[0] = o[1] = o[2] = p[0];
    // 16-bit grey is one grey byte followed by one alpha byte.
    o[3] = bits == 16 ? p[1] : 255;
    return;
  }
  switch (bits) {
    case 15:
    case 16: {
      const std::uint32_t v = U16(p);
      const std::uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      // Adding 15 before dividing by 31 rounds to nearest: 31 becomes 255 and 16 becomes 132.
      o[0] = static_cast<std::uint8_t>((r * 255 + 15) / 31);
      o[1] = static_cast<std::uint8_t>((g * 255 + 15) / 31);
      o[2] = static_cast<std::uint8_t>((b * 255 + 15) / 31);
      // The top bit counts as alpha only when the descriptor declares attribute bits; otherwise
      // the texel is opaque, even if the bit is clear.
      o[3] = (bits == 16 && alpha16) ? ((v & 0x8000) ? 255 : 0) : 255;
      return;
    }
    case 24:
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
      o[3] = 255;
      return;
    default:
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
      o[3] = p[3];
      return;
  }
}

}  // namespace

bool LooksLikeTga(const std::uint8_t* data, std::size_t size) {
  return data && size >= 18 && Plausible(ReadHeader(data));
}

// Once decoding has begun, a failure can leave format set and out partly filled, so callers must
// go by the status.
Status DecodeTga(const std::uint8_t* data, std::size_t size, Image* out, Format* format) {
  if (!LooksLikeTga(data, size)) return Status::kInvalidData;
  const Header h = ReadHeader(data);
  if (!SizeAcceptable(h.width, h.height)) return Status::kInvalidData;
  const std::uint32_t base = h.imageType & ~8u;
  const bool rle = (h.imageType & 8) != 0;
  const bool grey = base == 3;
  const bool alpha16 = (h.descriptor & 0x0F) != 0;
  // Rounds bits up to whole bytes, so a 15-bit entry takes 2.
  const std::size_t mapEntryBytes = h.mapType == 1 ? (h.mapEntryBits + 7) / 8 : 0;
  const std::size_t mapAt = 18 + static_cast<std::size_t>(h.idLength);
  const std::size_t mapBytes = h.mapType == 1 ? mapEntryBytes * h.mapLength : 0;
  // Guarantees that the whole map lies inside the data and that at starts no greater than size, so
  // size - at cannot wrap below.
  if (mapAt + mapBytes > size) return Status::kInvalidData;
  std::size_t at = mapAt + mapBytes;
  const std::size_t valueBytes = (h.depth + 7) / 8;

  // Colour-mapped files report kP8 even with 16-bit indices; the decoded image is RGBA either way.
  if (base == 1)
    *format = fmt::kP8;
  else if (grey)
    *format = h.depth == 16 ? fmt::kA8L8 : fmt::kL8;
  else if (h.depth == 32)
    *format = fmt::kA8R8G8B8;
  else if (h.depth == 24)
    *format = fmt::kR8G8B8;
  else
    *format = (h.depth == 16 && alpha16) ? fmt::kA1R5G5B5 : fmt::kX1R5G5B5;

  if (!out->Allocate(h.width, h.height)) return Status::kOutOfMemory;
  const std::uint64_t total = static_cast<std::uint64_t>(h.width) * h.height;
  // One test covers all uncompressed values, so the loop below needs no bounds check for them.
  // Packed data is checked packet by packet.
  if (!rle && (size - at) / valueBytes < total) return Status::kInvalidData;

  // Stored values become texels in file order; placement follows the origin bits.
  const bool rightToLeft = (h.descriptor & 0x10) != 0, topDown = (h.descriptor & 0x20) != 0;
  // Takes the texel's position in file order and returns false for an index outside the colour
  // map.
  auto place = [&](std::uint64_t n, const std::uint8_t* value) -> bool {
    std::uint8_t texel[4];
    if (base == 1) {
      const std::uint32_t index = h.depth == 8 ? value[0] : U16(value);
      // Stored indices count from mapFirst: with mapFirst 16 and mapLength 4, only 16 to 19 are
      // valid. Testing the lower bound first keeps the subtraction from wrapping.
      if (index < h.mapFirst || index - h.mapFirst >= h.mapLength) return false;
      Texel(data + mapAt + (index - h.mapFirst) * mapEntryBytes, h.mapEntryBits, false, alpha16, texel);
    } else {
      Texel(value, h.depth, grey, alpha16, texel);
    }
    const std::uint32_t fx = static_cast<std::uint32_t>(n % h.width),
                        fy = static_cast<std::uint32_t>(n / h.width);
    const std::uint32_t x = rightToLeft ? h.width - 1 - fx : fx;
    // Without the top-down bit the first stored row is the bottom one, so in an image 4 high row 0
    // lands in row 3.
    const std::uint32_t y = topDown ? fy : h.height - 1 - fy;
    std::memcpy(out->At(x, y), texel, 4);
    return true;
  };

  std::uint64_t n = 0;
  while (n < total) {
    if (!rle) {
      if (!place(n, data + at)) return Status::kInvalidData;
      at += valueBytes;
      ++n;
      continue;
    }
    if (at >= size) return Status::kInvalidData;
    const std::uint32_t packet = data[at++];
    // The low seven bits hold the count less one: 0x83 repeats one value 4 times, 0x03 is followed
    // by 4 separate values.
    const std::uint64_t count = (packet & 0x7F) + 1;
    // A packet may run across row ends, since n counts through the whole image, but not past the
    // last texel.
    if (count > total - n) return Status::kInvalidData;
    if (packet & 0x80) {
      if (size - at < valueBytes) return Status::kInvalidData;
      for (std::uint64_t i = 0; i < count; ++i)
        if (!place(n++, data + at)) return Status::kInvalidData;
      // The repeated value is stored once, so the position advances only after the run.
      at += valueBytes;
    } else {
      if ((size - at) / valueBytes < count) return Status::kInvalidData;
      for (std::uint64_t i = 0; i < count; ++i, at += valueBytes)
        if (!place(n++, data + at)) return Status::kInvalidData;
    }
  }
  return Status::kOk;
}

}  // namespace dmimage
