// A protobuf input stream over a file of the storage chain, read in chunks of up to 10 MiB.
#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <vector>

namespace Storage {
class IStorageFile;
}

class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static const int kBufferSize = 10485760;

  // The file is read from its current position; the stream neither opens, closes nor deletes it.
  explicit StorageFileInputStream(Storage::IStorageFile* file);
  ~StorageFileInputStream() override;

  // A chunk that the file delivers only in part is handed out as far as it was read; a chunk of which
  // nothing could be read ends the stream.
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

 private:
  Storage::IStorageFile* m_pFile;
  std::vector<char> m_Buffer;
  int64_t m_iPosition;
  int64_t m_iRemaining;
};
