// A checking reader of minidump files for the tests: every offset and size is tested against the file.
#pragma once

#include <dbghelp.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace dmtest {

// Holds a whole dump in memory and hands out typed copies of its parts. Parse must succeed first:
// it checks the header and the stream directory and records where each stream lies. Stream and
// List then look a stream up by type, while Read, Bytes and String take file offsets found in
// those records. Copies out of the bytes are preceded by a check through Inside, and a failed
// check returns false.
class MinidumpReader {
 public:
  // False with a reason when the bytes are not a well-formed dump.
  bool Parse(std::string bytes, std::string* error) {
    m_Bytes = std::move(bytes);
    if (!Read(0, &m_Header) || m_Header.Signature != MINIDUMP_SIGNATURE) return Fail(error, "no MDMP header");
    // Only the low 16 bits hold the format version; the high half is left to the writer's
    // implementation.
    if ((m_Header.Version & 0xFFFF) != MINIDUMP_VERSION) return Fail(error, "wrong version");
    for (ULONG32 i = 0; i < m_Header.NumberOfStreams; ++i) {
      MINIDUMP_DIRECTORY d;
      if (!Read(m_Header.StreamDirectoryRva + i * sizeof(d), &d))
        return Fail(error, "directory outside the file");
      if (!Inside(d.Location.Rva, d.Location.DataSize)) return Fail(error, "stream outside the file");
      if (m_Streams.count(d.StreamType)) return Fail(error, "stream listed twice");
      m_Streams[d.StreamType] = d.Location;
    }
    return true;
  }

  const MINIDUMP_HEADER& Header() const { return m_Header; }
  bool Has(ULONG32 type) const { return m_Streams.count(type) != 0; }

  template <class T>
  bool Stream(ULONG32 type, T* out) const {
    auto it = m_Streams.find(type);
    return it != m_Streams.end() && it->second.DataSize >= sizeof(T) && Read(it->second.Rva, out);
  }

  // The entries of a list stream (a 32-bit count followed by the entries).
  template <class T>
  bool List(ULONG32 type, std::vector<T>* out) const {
    auto it = m_Streams.find(type);
    ULONG32 count = 0;
    if (it == m_Streams.end() || !Read(it->second.Rva, &count)) return false;
    // Checked before the resize, so a false count cannot cause a huge allocation. The 64-bit
    // product cannot wrap: two 16-byte memory descriptors need 4 + 2 * 16 = 36 bytes.
    if (4 + static_cast<unsigned long long>(count) * sizeof(T) > it->second.DataSize) return false;
    out->resize(count);
    for (ULONG32 i = 0; i < count; ++i)
      if (!Read(it->second.Rva + 4 + i * sizeof(T), &(*out)[i])) return false;
    return true;
  }

  template <class T>
  bool Read(unsigned long long at, T* out) const {
    if (!Inside(at, sizeof(T))) return false;
    std::memcpy(out, m_Bytes.data() + at, sizeof(T));
    return true;
  }

  bool Bytes(const MINIDUMP_LOCATION_DESCRIPTOR& where, std::string* out) const {
    if (!Inside(where.Rva, where.DataSize)) return false;
    *out = m_Bytes.substr(where.Rva, where.DataSize);
    return true;
  }

  // A MINIDUMP_STRING as UTF-8 (ASCII only is enough for paths here).
  bool String(RVA at, std::string* out) const {
    ULONG32 length = 0;
    // The length counts bytes without the terminator, hence the even check and the 2 extra bytes.
    if (!Read(at, &length) || length % 2 || !Inside(at + 4ull, length + 2ull)) return false;
    out->clear();
    for (ULONG32 i = 0; i < length; i += 2) {
      char16_t c;
      std::memcpy(&c, m_Bytes.data() + at + 4 + i, 2);
      out->push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    char16_t end;
    std::memcpy(&end, m_Bytes.data() + at + 4 + length, 2);
    return end == 0;
  }

 private:
  bool Inside(unsigned long long at, unsigned long long size) const {
    // Subtracting after the first test avoids a sum that could wrap: in a 100-byte file, 8 bytes
    // at 96 fail because only 4 remain.
    return at <= m_Bytes.size() && size <= m_Bytes.size() - at;
  }
  static bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }

  std::string m_Bytes;
  MINIDUMP_HEADER m_Header{};
  std::map<ULONG32, MINIDUMP_LOCATION_DESCRIPTOR> m_Streams;
};

}  // namespace dmtest
