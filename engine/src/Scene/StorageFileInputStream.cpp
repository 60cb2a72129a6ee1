// Chunked reading of a storage file for the pack parser.
#include <Engine/Scene/StorageFileInputStream.h>
#include <Engine/Utils/Storage.h>

#include <algorithm>

// A null file counts as zero bytes, so the first Next reports the end of the stream.
StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_Buffer(kBufferSize, 0), m_iPosition(0), m_iRemaining(file ? file->GetSize() : 0) {
  if (m_iRemaining < 0) m_iRemaining = 0;
}

StorageFileInputStream::~StorageFileInputStream() {}

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_iRemaining <= 0 || !m_pFile) return false;
  const int wanted = static_cast<int>(std::min<int64_t>(kBufferSize, m_iRemaining));
  // What the file really delivered: its position moves by that much, whatever Read answers.
  const int before = m_pFile->Tell();
  m_pFile->Read(m_Buffer.data(), wanted);
  const int got = std::max(0, std::min(wanted, m_pFile->Tell() - before));
  if (got == 0) {
    m_iRemaining = 0;
    return false;
  }
  *data = m_Buffer.data();
  *size = got;
  m_iPosition += got;
  // A short read is taken as the end of the file: if 100 of 400 wanted bytes arrive, those 100 are
  // handed out and the following Next returns false.
  m_iRemaining = got < wanted ? 0 : m_iRemaining - got;
  return true;
}

// Moves the file position back, so the next Next reads the returned bytes again from the file.
// This also works after a short read, where the remaining count rises from zero to exactly count.
void StorageFileInputStream::BackUp(int count) {
  if (count <= 0 || !m_pFile) return;
  m_pFile->Seek(m_pFile->Tell() - count);
  m_iPosition -= count;
  m_iRemaining += count;
}

bool StorageFileInputStream::Skip(int count) {
  if (count < 0 || count >= m_iRemaining || !m_pFile) return false;
  m_pFile->Seek(m_pFile->Tell() + count);
  m_iPosition += count;
  m_iRemaining -= count;
  return true;
}

int64_t StorageFileInputStream::ByteCount() const {
  return m_iPosition;
}
