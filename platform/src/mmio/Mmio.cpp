// The multimedia file functions: buffered reading of files and memory blocks, and RIFF chunk navigation.
// Every chunk header is checked against the chunk that holds it and against the end of the data, so a
// truncated or lying file is an error and no read goes past the data.
#include <fcntl.h>
#include <mmsystem.h>
#include <platform/Prefix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using Offset = std::int64_t;

// Implements the mmio calls on an object behind each handle, which reads a memory block or a
// read-only file, the file with or without a buffer. mmioOpenA builds the object and enters its
// address in a set; later calls look the handle up there, until mmioClose takes it out and deletes
// it. The position is bufStart + next with a buffer and pos without one, and reads, seeks and the
// chunk calls work through it. mmioDescend fills an MMCKINFO, from which mmioAscend finds the end
// of the chunk. The mutex covers only the set, so callers must not overlap calls on one handle.
struct Mmio {
  bool memory = false;
  int fd = -1;
  Offset size = 0;  // bytes of data (the file's length when it was opened)
  // The buffer: a memory file's own block, or a file's read buffer; null for an unbuffered file.
  char* buf = nullptr;
  Offset cap = 0;
  // Backs buf when the block is allocated here; empty when the caller supplied one, which must
  // then outlive the handle.
  std::vector<char> own;
  Offset bufStart = 0;  // data offset of buf[0]
  Offset filled = 0;    // valid bytes in buf
  Offset next = 0;      // index of the next byte in buf
  Offset pos = 0;       // position of an unbuffered file
  MMIOINFO info{};

  Offset Position() const { return buf ? bufStart + next : pos; }

  bool SetPosition(Offset p) {
    if (p < 0 || p > LONG_MAX) return false;
    if (memory) {
      if (p > size) return false;
      next = p;
    } else if (buf) {
      // The end of the valid bytes counts as inside: with bufStart 100 and filled 50, position 150
      // gives next 50, and the next read refills there. Any other target drops the buffer without
      // touching the file.
      if (p >= bufStart && p <= bufStart + filled) {
        next = p - bufStart;
      } else {
        bufStart = p;
        filled = next = 0;
      }
    } else {
      pos = p;
    }
    return true;
  }

  // Reads up to n bytes from the file at offset; -1 on error.
  Offset ReadAt(char* dst, Offset n, Offset at) const {
    Offset done = 0;
    while (done < n) {
      // pread may deliver less than asked, so the loop goes on until n bytes or the end of the
      // file; an interrupted call is repeated.
      ssize_t r = pread(fd, dst + done, static_cast<std::size_t>(n - done), at + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += r;
    }
    return done;
  }

  bool Refill() {
    if (memory) return true;
    // Must be taken before bufStart and next change, as it depends on both; they change only after
    // a successful read, so a failure keeps the old position.
    Offset at = Position();
    Offset got = ReadAt(buf, cap, at);
    if (got < 0) return false;
    bufStart = at;
    filled = got;
    next = 0;
    return true;
  }

  Offset Read(char* dst, Offset n) {
    if (!buf) {
      Offset got = ReadAt(dst, n, pos);
      if (got > 0) pos += got;
      return got;
    }
    Offset done = 0;
    while (done < n) {
      // With next 5, filled 8 and n 10, the first round copies 3 bytes, then a refill follows and
      // the rest comes from the new data. A failed refill or the end of the data gives a short
      // count; -1 comes only from the unbuffered path.
      if (next >= filled) {
        if (memory || !Refill()) break;
        if (filled == 0) break;
      }
      Offset take = std::min(n - done, filled - next);
      std::memcpy(dst + done, buf + next, static_cast<std::size_t>(take));
      next += take;
      done += take;
    }
    return done;
  }

  void Describe(MMIOINFO* out) const {
    *out = info;
    out->pchBuffer = buf;
    out->cchBuffer = static_cast<LONG>(cap);
    out->pchNext = buf ? buf + next : nullptr;
    out->pchEndRead = buf ? buf + filled : nullptr;
    out->pchEndWrite = buf ? buf + filled : nullptr;  // never written
    out->lBufOffset = static_cast<LONG>(buf ? bufStart : pos);
    out->lDiskOffset = static_cast<LONG>(buf ? bufStart + filled : pos);
  }

  // Takes back the position a caller reached inside the buffer.
  bool TakeNext(const MMIOINFO* in) {
    if (!buf) return true;
    if (in->pchNext < buf || in->pchNext > buf + filled) return false;
    next = in->pchNext - buf;
    return true;
  }
};

std::mutex g_mutex;
std::set<Mmio*>& Live() {
  // Never deleted, so handles can still be looked up while static objects are destroyed at exit.
  static auto* live = new std::set<Mmio*>;
  return *live;
}

Mmio* Lookup(HMMIO h) {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto* m = reinterpret_cast<Mmio*>(h);
  return Live().count(m) ? m : nullptr;
}

HMMIO Fail(LPMMIOINFO info, UINT error) {
  if (info) info->wErrorRet = error;
  return nullptr;
}

UINT OpenError(int error) {
  switch (error) {
    case ENOENT:
      return MMIOERR_FILENOTFOUND;
    case ENOTDIR:
      return MMIOERR_PATHNOTFOUND;
    case EACCES:
    case EPERM:
      return MMIOERR_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
      return MMIOERR_TOOMANYOPENFILES;
    default:
      return MMIOERR_CANNOTOPEN;
  }
}

// Builds the value byte by byte, so neither the host's byte order nor alignment matters: the bytes
// 24 08 00 00 in hex give 0x824, or 2084.
DWORD Le32(const unsigned char* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

extern "C" {

HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags) {
  constexpr DWORD kNotOffered = MMIO_PARSE | MMIO_DELETE | MMIO_EXIST | MMIO_GETTEMP;
  if (flags & kNotOffered) return Fail(info, MMSYSERR_INVALFLAG);
  if (info && info->pIOProc) return Fail(info, MMSYSERR_INVALPARAM);  // own I/O procedures are not offered
  auto m = std::make_unique<Mmio>();
  if (info) {
    m->info = *info;
    m->info.wErrorRet = 0;
  }
  m->info.dwFlags = flags;
  if (info && info->fccIOProc == FOURCC_MEM) {
    if (info->cchBuffer < 0) return Fail(info, MMSYSERR_INVALPARAM);
    m->memory = true;
    // The whole block counts as filled from the start, so reading it needs no refill and bufStart
    // stays 0.
    m->size = m->cap = m->filled = info->cchBuffer;
    if (info->pchBuffer) {
      m->buf = info->pchBuffer;
    } else {
      if (!(flags & MMIO_ALLOCBUF)) return Fail(info, MMSYSERR_INVALPARAM);
      m->own.assign(static_cast<std::size_t>(info->cchBuffer), '\0');
      m->buf = m->own.data();
    }
  } else {
    if (info && info->fccIOProc && info->fccIOProc != FOURCC_DOS) return Fail(info, MMSYSERR_INVALPARAM);
    if (!fileName) return Fail(info, MMIOERR_FILENOTFOUND);
    if ((flags & MMIO_RWMODE) != MMIO_READ || (flags & MMIO_CREATE)) return Fail(info, MMIOERR_ACCESSDENIED);
    int fd = open(dmplat::HostPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(info, OpenError(errno));
    struct stat st;
    // Positions are handed out as LONG, so a longer file is refused. The descriptor is closed by
    // hand on failure because Mmio has no destructor to do it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LONG_MAX) {
      close(fd);
      return Fail(info, MMIOERR_CANNOTOPEN);
    }
    m->fd = fd;
    m->size = st.st_size;
    if (flags & MMIO_ALLOCBUF || (info && info->pchBuffer)) {
      if (info && info->pchBuffer && info->cchBuffer > 0) {
        m->buf = info->pchBuffer;
        m->cap = info->cchBuffer;
      } else {
        m->cap = info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER;
        m->own.assign(static_cast<std::size_t>(m->cap), '\0');
        m->buf = m->own.data();
      }
    }
  }
  Mmio* raw = m.release();
  HMMIO h = reinterpret_cast<HMMIO>(raw);
  raw->info.hmmio = h;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    Live().insert(raw);
  }
  if (info) info->wErrorRet = 0;
  return h;
}

MMRESULT mmioClose(HMMIO h, UINT flags) {
  Mmio* m = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    auto* p = reinterpret_cast<Mmio*>(h);
    // Erasing under the lock lets just one of two closes of the same handle through to the delete.
    if (!Live().erase(p)) return MMSYSERR_INVALHANDLE;
    m = p;
  }
  MMRESULT rc = MMSYSERR_NOERROR;
  if (m->fd >= 0 && !(flags & MMIO_FHOPEN) && close(m->fd) != 0) rc = MMIOERR_CANNOTCLOSE;
  delete m;
  return rc;
}

LONG mmioRead(HMMIO h, HPSTR dst, LONG cch) {
  Mmio* m = Lookup(h);
  if (!m || cch < 0 || (cch > 0 && !dst)) return -1;
  Offset got = m->Read(dst, cch);
  return got < 0 ? -1 : static_cast<LONG>(got);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  Mmio* m = Lookup(h);
  if (!m) return -1;
  Offset base = 0;
  if (origin == SEEK_CUR)
    base = m->Position();
  else if (origin == SEEK_END)
    base = m->size;
  else if (origin != SEEK_SET)
    return -1;
  Offset target = base + offset;
  if (!m->SetPosition(target)) return -1;
  return static_cast<LONG>(target);
}

MMRESULT mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT) {
  Mmio* m = Lookup(h);
  if (!m) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  m->Describe(info);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO h, LPCMMIOINFO info, UINT) {
  Mmio* m = Lookup(h);
  if (!m) return MMSYSERR_INVALHANDLE;
  if (!info || !m->TakeNext(info)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO h, LPMMIOINFO info, UINT flags) {
  Mmio* m = Lookup(h);
  if (!m) return MMSYSERR_INVALHANDLE;
  if (!m->buf) return MMIOERR_UNBUFFERED;
  if (flags & MMIO_WRITE) return MMIOERR_CANNOTWRITE;
  // The caller's pchNext is taken first, so the refill starts at the first byte it has not used;
  // at the end of a file the call succeeds with pchEndRead equal to pchNext.
  if (info && !m->TakeNext(info)) return MMSYSERR_INVALPARAM;
  if (!m->Refill()) return MMIOERR_CANNOTREAD;
  if (info) m->Describe(info);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags) {
  Mmio* m = Lookup(h);
  if (!m) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  const UINT search = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  if (search & (search - 1)) return MMSYSERR_INVALFLAG;  // one kind of search at a time
  const FOURCC wantId = ck->ckid, wantType = ck->fccType;
  Offset end = m->size;
  // Widened before adding, so a large cksize cannot wrap; the search also stops at the end of the
  // data when the parent claims more.
  if (parent) end = std::min<Offset>(end, static_cast<Offset>(parent->dwDataOffset) + parent->cksize);
  for (;;) {
    Offset at = m->Position();
    if (at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    unsigned char header[12];
    if (m->Read(reinterpret_cast<char*>(header), 8) != 8) return MMIOERR_CHUNKNOTFOUND;
    FOURCC id = Le32(header);
    DWORD size = Le32(header + 4);
    Offset data = at + 8;
    Offset chunkEnd = data + size;
    bool container = id == FOURCC_RIFF || id == FOURCC_LIST;
    // A container's size includes its four-byte type, so less than 4 is invalid.
    if (chunkEnd > end || (container && size < 4)) return MMIOERR_INVALIDFILE;
    FOURCC type = 0;
    if (container) {
      if (m->Read(reinterpret_cast<char*>(header + 8), 4) != 4) return MMIOERR_INVALIDFILE;
      type = Le32(header + 8);
    }
    bool match = search == 0 || (search == MMIO_FINDCHUNK && id == wantId) ||
                 (search == MMIO_FINDRIFF && id == FOURCC_RIFF && type == wantType) ||
                 (search == MMIO_FINDLIST && id == FOURCC_LIST && type == wantType);
    if (match) {
      ck->ckid = id;
      ck->cksize = size;
      ck->fccType = type;
      ck->dwDataOffset = static_cast<DWORD>(data);
      ck->dwFlags = 0;
      // dwDataOffset stays at the type while the position goes behind it, to the first inner
      // chunk: a RIFF header at 0 gives 8 and 12.
      return m->SetPosition(container ? data + 4 : data) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
    }
    // Past the chunk and its pad byte (a missing pad at the very end is tolerated).
    Offset following = std::min(chunkEnd + (size & 1), end);
    // Skipping the whole chunk means that containers are passed over, not searched inside, so a
    // search stays on one level.
    if (!m->SetPosition(following)) return MMIOERR_CANNOTSEEK;
  }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  Mmio* m = Lookup(h);
  if (!m) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  Offset end = static_cast<Offset>(ck->dwDataOffset) + ck->cksize;
  if (end > m->size) return MMIOERR_CANNOTSEEK;
  // Data at 20 with cksize 5 ends at 25, and the pad byte makes it 26, unless the data itself
  // stops at 25.
  if ((ck->cksize & 1) && end < m->size) ++end;
  return m->SetPosition(end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}

}  // extern "C"
