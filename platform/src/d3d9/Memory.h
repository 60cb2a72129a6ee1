// The bytes of a surface or buffer: allocated without exceptions, so that a failed allocation becomes an
// error code of the creating call instead of ending the process.
#pragma once

#include <d3d9.h>

#include <cstring>
#include <memory>
#include <new>

namespace dmplat::d3d9 {

class Memory {
 public:
  // Zeroed bytes; false (and nothing held) when they cannot be had.
  bool Allocate(UINT64 bytes) {
    data_.reset();
    size_ = 0;
    if (bytes > kMaxBytes) return false;
    data_.reset(new (std::nothrow) BYTE[static_cast<size_t>(bytes) + 1]);
    if (!data_) return false;
    std::memset(data_.get(), 0, static_cast<size_t>(bytes) + 1);
    size_ = static_cast<size_t>(bytes);
    return true;
  }
  BYTE* data() { return data_.get(); }
  const BYTE* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool held() const { return data_ != nullptr; }

  // Sizes, pitches and offsets are 32-bit in Direct3D 9: nothing larger is held.
  static constexpr UINT64 kMaxBytes = 0xFFFFFFFFull;

 private:
  std::unique_ptr<BYTE[]> data_;
  size_t size_ = 0;
};

}  // namespace dmplat::d3d9
