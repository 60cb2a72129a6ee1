// Our minidump writer. The file is laid out as: header, stream directory, then the streams' data, each
// piece on a 4-byte boundary (the context on 16), with every reference an offset from the file's start.
#include <cpuid.h>
#include <dbghelp.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "dbghelp/DbgHelpExports.h"
#include "strings/Text.h"

namespace dmplat::dbghelp {
namespace {

// Offsets into this growing image serve directly as the file's RVAs. They stay valid as the vector
// reallocates, which a pointer into it would not.
class DumpBuffer {
 public:
  // Pads with zero bytes to the next multiple of `to`, which must not be 0: at size 45, Align(4)
  // adds three bytes and returns 48.
  RVA Align(std::size_t to) {
    while (m_Bytes.size() % to) m_Bytes.push_back(0);
    return static_cast<RVA>(m_Bytes.size());
  }
  // The source must lie outside this buffer, since the insert can move the storage. With size 0 it
  // still pads and returns a usable offset.
  RVA Append(const void* data, std::size_t size, std::size_t align = 4) {
    RVA at = Align(align);
    const auto* p = static_cast<const unsigned char*>(data);
    m_Bytes.insert(m_Bytes.end(), p, p + size);
    return at;
  }
  // Copies the object's raw bytes, so T has to be a plain structure without owning members.
  template <class T>
  RVA AppendValue(const T& value, std::size_t align = 4) {
    return Append(&value, sizeof(T), align);
  }
  // Overwrites bytes that were appended earlier and never grows the buffer, so the whole of T must
  // already fit at `at`.
  template <class T>
  void Patch(RVA at, const T& value) {
    std::memcpy(m_Bytes.data() + at, &value, sizeof(T));
  }
  // A MINIDUMP_STRING: byte length, UTF-16 text, terminating zero.
  RVA AppendString(const std::string& utf8) {
    std::u16string text = text::Utf8ToUtf16(utf8);
    // Measured before the terminator is added, because the stored length leaves it out: "abc"
    // stores 6 and is followed by 8 bytes.
    auto length = static_cast<ULONG32>(text.size() * sizeof(char16_t));
    RVA at = AppendValue(length);
    text.push_back(u'\0');
    // Alignment 2 keeps the text directly behind its length, as the 4-byte length ends on an even
    // offset.
    Append(text.data(), text.size() * sizeof(char16_t), 2);
    return at;
  }
  const std::vector<unsigned char>& Bytes() const { return m_Bytes; }

 private:
  std::vector<unsigned char> m_Bytes;
};

struct Mapping {
  // The range is half open: `end` is the first address past the mapping.
  ULONG64 begin = 0, end = 0;
  bool readable = false;
  unsigned long long offset = 0;
  std::string path;
};

std::vector<Mapping> ReadMaps() {
  std::vector<Mapping> maps;
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return maps;
  char line[4096 + 128];
  while (std::fgets(line, sizeof(line), f)) {
    Mapping m;
    unsigned long long b = 0, e = 0, off = 0;
    char perms[8] = {};
    int pathAt = 0;
    // Only the four stored fields count towards the result; the skipped device and inode and the
    // %n do not. %n records where the path begins. On a line without a path it lands past the
    // newline, which leaves the path empty.
    if (std::sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &b, &e, perms, &off, &pathAt) < 4) continue;
    m.begin = b;
    m.end = e;
    m.readable = perms[0] == 'r';
    m.offset = off;
    if (pathAt > 0) {
      m.path = line + pathAt;
      while (!m.path.empty() && (m.path.back() == '\n' || m.path.back() == ' ')) m.path.pop_back();
    }
    maps.push_back(m);
  }
  std::fclose(f);
  return maps;
}

// Reads another frame's memory byte by byte: the stack holds the guard zones an address checker puts around
// locals, which are ours to read here, and a plain copy would be reported.
__attribute__((no_sanitize("address"))) void CopyStackBytes(unsigned char* to, const unsigned char* from,
                                                            std::size_t n) {
  // Reading through volatile keeps the compiler from turning the loop into a memcpy call, which
  // the address checker would intercept.
  const volatile unsigned char* source = from;
  for (std::size_t i = 0; i < n; ++i) to[i] = source[i];
}

// The thread's stack from the stack pointer (less the red zone below it) to the end of its mapping, at
// most 256 KiB, read only where the mapping is readable.
std::vector<unsigned char> CaptureStack(const std::vector<Mapping>& maps, ULONG64 sp, ULONG64* start) {
  constexpr ULONG64 kRedZone = 128, kMaxStack = 256 * 1024;
  for (const Mapping& m : maps) {
    if (!m.readable || sp < m.begin || sp >= m.end) continue;
    // The comparison avoids stepping below the mapping: with begin 0x1000 and sp 0x1050 the red
    // zone would start before it, so the copy starts at 0x1000.
    ULONG64 from = sp >= m.begin + kRedZone ? sp - kRedZone : m.begin;
    // The limit counts from `from`, so the red zone uses up 128 of the 256 KiB.
    ULONG64 to = std::min(m.end, from + kMaxStack);
    *start = from;
    std::vector<unsigned char> bytes(to - from);
    CopyStackBytes(bytes.data(), reinterpret_cast<const unsigned char*>(from), bytes.size());
    return bytes;
  }
  *start = sp;
  // A stack pointer outside the readable mappings gives no bytes. The dump is still built, with an
  // empty stack range starting at sp.
  return {};
}

struct ModuleRange {
  // The starting values are the opposite extremes, so the first mapping merged in sets both ends
  // through min and max.
  ULONG64 base = ~0ull, end = 0;
  std::string path;
};

// One module per mapped file: from its lowest mapping to its highest, in address order.
std::vector<ModuleRange> Modules(const std::vector<Mapping>& maps) {
  std::map<std::string, ModuleRange> byPath;
  for (const Mapping& m : maps) {
    // Leaves out anonymous memory and bracketed names such as [stack], which have no file behind
    // them.
    if (m.path.empty() || m.path[0] != '/') continue;
    ModuleRange& r = byPath[m.path];
    r.path = m.path;
    // Gaps are covered too: mappings 0x1000-0x3000 and 0x5000-0x6000 of one file become a single
    // range 0x1000-0x6000.
    r.base = std::min(r.base, m.begin);
    r.end = std::max(r.end, m.end);
  }
  std::vector<ModuleRange> list;
  for (auto& [path, r] : byPath) list.push_back(r);
  // The map yields the entries ordered by path, so they need sorting again by address.
  std::sort(list.begin(), list.end(),
            [](const ModuleRange& a, const ModuleRange& b) { return a.base < b.base; });
  return list;
}

// Appends only the string that the structure refers to. The structure itself is returned, and the
// caller appends it after the string, so the RVA in it is already final.
MINIDUMP_SYSTEM_INFO SystemInfo(DumpBuffer* out) {
  MINIDUMP_SYSTEM_INFO si;
  std::memset(&si, 0, sizeof(si));
  si.ProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, hence b, d, c.
    si.Cpu.X86CpuInfo.VendorId[0] = b;
    si.Cpu.X86CpuInfo.VendorId[1] = d;
    si.Cpu.X86CpuInfo.VendorId[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    si.Cpu.X86CpuInfo.VersionInformation = a;
    si.Cpu.X86CpuInfo.FeatureInformation = d;
    unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
    // The extended family counts only when the base family is 15, and the extended model from
    // family 6 up. For EAX 0x000906EA the family is 6, the model 0xE + 0x90 = 0x9E and the
    // stepping 0xA, which gives revision 0x9E0A.
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family >= 6) model += ((a >> 16) & 0xF) << 4;
    si.ProcessorLevel = static_cast<WORD>(family);
    si.ProcessorRevision = static_cast<WORD>((model << 8) | (a & 0xF));
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) si.Cpu.X86CpuInfo.AMDExtendedCpuFeatures = d;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // The field is one byte wide: 256 processors are stored as 255, and a failed sysconf (-1) as 1.
  si.NumberOfProcessors = static_cast<BYTE>(std::clamp(cpus, 1L, 255L));
  si.ProductType = 1;  // workstation
  OSVERSIONINFOA vi;
  std::memset(&vi, 0, sizeof(vi));
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (GetVersionExA(&vi)) {
    si.MajorVersion = vi.dwMajorVersion;
    si.MinorVersion = vi.dwMinorVersion;
    si.BuildNumber = vi.dwBuildNumber;
    si.PlatformId = vi.dwPlatformId;
  }
  si.CSDVersionRva = out->AppendString("");
  return si;
}

}  // namespace

// Space for the header and directory is reserved first, then the data is appended in order, and
// the directory is filled in last, once the offsets and sizes are known. A null `record` leaves
// out the exception stream.
bool BuildMiniDump(DWORD threadId, const EXCEPTION_RECORD* record, const CONTEXT& context, MINIDUMP_TYPE type,
                   std::vector<unsigned char>* bytes) {
  std::vector<Mapping> maps = ReadMaps();
  DumpBuffer out;
  const bool withException = record != nullptr;
  // Must equal the number of addStream calls below, since it sizes the directory that they index.
  const ULONG32 streamCount = withException ? 5 : 4;

  MINIDUMP_HEADER header;
  std::memset(&header, 0, sizeof(header));
  header.Signature = MINIDUMP_SIGNATURE;
  header.Version = MINIDUMP_VERSION;
  header.NumberOfStreams = streamCount;
  header.TimeDateStamp = static_cast<ULONG32>(std::time(nullptr));
  header.Flags = static_cast<ULONG64>(type);
  out.AppendValue(header);
  RVA directoryAt = out.Align(4);
  header.StreamDirectoryRva = directoryAt;
  // The header goes in once to take its place at offset 0 and again here, now that the directory's
  // offset is known.
  out.Patch(0, header);
  std::vector<MINIDUMP_DIRECTORY> directory(streamCount);
  out.Append(directory.data(), directory.size() * sizeof(MINIDUMP_DIRECTORY));

  // The context and the stack are shared by the thread list, the memory list and the exception.
  MINIDUMP_LOCATION_DESCRIPTOR contextAt{static_cast<ULONG32>(sizeof(CONTEXT)),
                                         out.Append(&context, sizeof(CONTEXT), 16)};
  ULONG64 stackStart = 0;
  std::vector<unsigned char> stack = CaptureStack(maps, context.Rsp, &stackStart);
  MINIDUMP_MEMORY_DESCRIPTOR stackMem{stackStart, {static_cast<ULONG32>(stack.size()), 0}};
  // The Rva has to be set before the descriptor is copied into the thread entry and the memory
  // list below.
  stackMem.Memory.Rva = out.Append(stack.data(), stack.size(), 16);

  std::size_t d = 0;
  // Call it right after appending a stream's data, and no more than streamCount times.
  auto addStream = [&](ULONG32 kind, RVA at) {
    directory[d].StreamType = kind;
    directory[d].Location.Rva = at;
    directory[d].Location.DataSize = static_cast<ULONG32>(out.Bytes().size() - at);
    ++d;
  };

  MINIDUMP_SYSTEM_INFO si = SystemInfo(&out);
  addStream(SystemInfoStream, out.AppendValue(si));

  MINIDUMP_THREAD thread;
  std::memset(&thread, 0, sizeof(thread));
  thread.ThreadId = threadId;
  thread.Stack = stackMem;
  thread.ThreadContext = contextAt;
  ULONG32 one = 1;
  // A list stream is a 32-bit count followed directly by its entries, so nothing else may be
  // appended between the two.
  RVA threadsAt = out.AppendValue(one);
  out.AppendValue(thread);
  addStream(ThreadListStream, threadsAt);

  std::vector<ModuleRange> modules = Modules(maps);
  std::vector<RVA> names;
  // The names go in ahead of the count, so that the count and the module entries stay contiguous.
  for (const ModuleRange& m : modules) names.push_back(out.AppendString(m.path));
  auto moduleCount = static_cast<ULONG32>(modules.size());
  RVA modulesAt = out.AppendValue(moduleCount);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    MINIDUMP_MODULE mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.BaseOfImage = modules[i].base;
    // The size field has 32 bits, so a span of 4 GiB or more is stored as the largest value
    // instead of wrapping.
    mod.SizeOfImage = static_cast<ULONG32>(std::min<ULONG64>(modules[i].end - modules[i].base, 0xFFFFFFFFu));
    mod.ModuleNameRva = names[i];
    mod.VersionInfo.dwSignature = 0xFEEF04BDu;
    mod.VersionInfo.dwStrucVersion = 0x00010000u;
    out.AppendValue(mod);
  }
  addStream(ModuleListStream, modulesAt);

  // Refers to the stack bytes already in the buffer; they are not stored a second time.
  RVA memoryAt = out.AppendValue(one);
  out.AppendValue(stackMem);
  addStream(MemoryListStream, memoryAt);

  if (withException) {
    MINIDUMP_EXCEPTION_STREAM ex;
    std::memset(&ex, 0, sizeof(ex));
    ex.ThreadId = threadId;
    ex.ExceptionRecord.ExceptionCode = record->ExceptionCode;
    ex.ExceptionRecord.ExceptionFlags = record->ExceptionFlags;
    ex.ExceptionRecord.ExceptionRecord = reinterpret_cast<ULONG64>(record->ExceptionRecord);
    ex.ExceptionRecord.ExceptionAddress = reinterpret_cast<ULONG64>(record->ExceptionAddress);
    // The cap keeps the copy below inside the fixed parameter array even when the record claims
    // more.
    ex.ExceptionRecord.NumberParameters =
        std::min<DWORD>(record->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    for (ULONG32 i = 0; i < ex.ExceptionRecord.NumberParameters; ++i)
      ex.ExceptionRecord.ExceptionInformation[i] = record->ExceptionInformation[i];
    ex.ThreadContext = contextAt;
    addStream(ExceptionStream, out.AppendValue(ex));
  }

  // Each stream's size was measured to the buffer's end when it was added; cut it at the next one.
  std::vector<unsigned char> result = out.Bytes();
  // A stream ends at the nearest higher stream offset, or at the end of the file: offsets 400 and
  // 460 in a 500-byte file give sizes 60 and 40.
  for (std::size_t i = 0; i < d; ++i) {
    RVA next = static_cast<RVA>(result.size());
    for (std::size_t j = 0; j < d; ++j)
      if (directory[j].Location.Rva > directory[i].Location.Rva)
        next = std::min(next, directory[j].Location.Rva);
    directory[i].Location.DataSize = next - directory[i].Location.Rva;
  }
  std::memcpy(result.data() + directoryAt, directory.data(), directory.size() * sizeof(MINIDUMP_DIRECTORY));
  *bytes = std::move(result);
  return true;
}

}  // namespace dmplat::dbghelp

using namespace dmplat::dbghelp;

// Builds the whole dump in memory, then writes it at the handle's current position. The RVAs count
// from the first byte written, so the handle should stand at the start of the file.
extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile,
                                         MINIDUMP_TYPE DumpType,
                                         PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                         PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                         PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;  // the process is named by its id; only this one can be read
  if (ProcessId != GetCurrentProcessId() || UserStreamParam || CallbackParam) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!hFile || hFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CONTEXT now;
  const CONTEXT* context = &now;
  const EXCEPTION_RECORD* record = nullptr;
  DWORD threadId = GetCurrentThreadId();
  if (ExceptionParam && ExceptionParam->ExceptionPointers) {
    if (ExceptionParam->ClientPointers) {  // pointers into another process: not readable from here
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    // Thread id and context come from the caller together: the stack is taken from that context's
    // Rsp, not from this call's own.
    threadId = ExceptionParam->ThreadId;
    record = ExceptionParam->ExceptionPointers->ExceptionRecord;
    if (ExceptionParam->ExceptionPointers->ContextRecord)
      context = ExceptionParam->ExceptionPointers->ContextRecord;
    else
      RtlCaptureContext(&now);
  } else {
    // With no exception given, the dump describes the calling thread as it stands inside this
    // function.
    RtlCaptureContext(&now);
  }
  std::vector<unsigned char> bytes;
  if (!BuildMiniDump(threadId, record, *context, DumpType, &bytes)) return FALSE;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    // Writes at most 1 MiB at a time, which also keeps the count within a DWORD; 2.5 MiB takes
    // three full writes.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    // A write that succeeds with zero bytes counts as a failure, or the loop would never end. A
    // short write just continues from where it stopped.
    if (!WriteFile(hFile, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    done += wrote;
  }
  return TRUE;
}

namespace dmplat::dbghelp {

// The table is static: the caller must not free it, and `count` must not be null.
const ModuleExport* DbgHelpExports(std::size_t* count) {
  static const ModuleExport kExports[] = {
      {"MiniDumpWriteDump", reinterpret_cast<void (*)()>(&MiniDumpWriteDump)},
  };
  *count = sizeof(kExports) / sizeof(kExports[0]);
  return kExports;
}

}  // namespace dmplat::dbghelp
