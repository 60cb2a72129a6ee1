// Minidump writing. The file layout is the documented minidump format; MiniDumpWriteDump is found at run
// time through LoadLibraryA("dbghelp.dll") and GetProcAddress, as on Windows.
#pragma once

#include <windows.h>

#include <cstdint>

typedef std::uint32_t ULONG32;
typedef std::uint64_t ULONG64;
typedef ULONG32 RVA;

#define MINIDUMP_SIGNATURE 0x504D444Du  // "MDMP"
#define MINIDUMP_VERSION 42899u

enum MINIDUMP_STREAM_TYPE {
  UnusedStream = 0,
  ThreadListStream = 3,
  ModuleListStream = 4,
  MemoryListStream = 5,
  ExceptionStream = 6,
  SystemInfoStream = 7,
};

enum MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
};

#pragma pack(push, 4)

struct MINIDUMP_LOCATION_DESCRIPTOR {
  ULONG32 DataSize;
  RVA Rva;
};

struct MINIDUMP_MEMORY_DESCRIPTOR {
  ULONG64 StartOfMemoryRange;
  MINIDUMP_LOCATION_DESCRIPTOR Memory;
};

struct MINIDUMP_HEADER {
  ULONG32 Signature;
  ULONG32 Version;  // MINIDUMP_VERSION in the low word
  ULONG32 NumberOfStreams;
  RVA StreamDirectoryRva;
  ULONG32 CheckSum;
  ULONG32 TimeDateStamp;
  ULONG64 Flags;  // the MINIDUMP_TYPE
};

struct MINIDUMP_DIRECTORY {
  ULONG32 StreamType;
  MINIDUMP_LOCATION_DESCRIPTOR Location;
};

struct MINIDUMP_STRING {
  ULONG32 Length;  // bytes, without the terminating zero
  char16_t Buffer[1];
};

struct MINIDUMP_THREAD {
  ULONG32 ThreadId;
  ULONG32 SuspendCount;
  ULONG32 PriorityClass;
  ULONG32 Priority;
  ULONG64 Teb;
  MINIDUMP_MEMORY_DESCRIPTOR Stack;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

struct MINIDUMP_THREAD_LIST {
  ULONG32 NumberOfThreads;
  MINIDUMP_THREAD Threads[1];
};

struct MINIDUMP_MODULE {
  ULONG64 BaseOfImage;
  ULONG32 SizeOfImage;
  ULONG32 CheckSum;
  ULONG32 TimeDateStamp;
  RVA ModuleNameRva;
  VS_FIXEDFILEINFO VersionInfo;
  MINIDUMP_LOCATION_DESCRIPTOR CvRecord;
  MINIDUMP_LOCATION_DESCRIPTOR MiscRecord;
  ULONG64 Reserved0;
  ULONG64 Reserved1;
};

struct MINIDUMP_MODULE_LIST {
  ULONG32 NumberOfModules;
  MINIDUMP_MODULE Modules[1];
};

struct MINIDUMP_MEMORY_LIST {
  ULONG32 NumberOfMemoryRanges;
  MINIDUMP_MEMORY_DESCRIPTOR MemoryRanges[1];
};

struct MINIDUMP_EXCEPTION {
  ULONG32 ExceptionCode;
  ULONG32 ExceptionFlags;
  ULONG64 ExceptionRecord;
  ULONG64 ExceptionAddress;
  ULONG32 NumberParameters;
  ULONG32 __unusedAlignment;
  ULONG64 ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct MINIDUMP_EXCEPTION_STREAM {
  ULONG32 ThreadId;
  ULONG32 __alignment;
  MINIDUMP_EXCEPTION ExceptionRecord;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

#define PROCESSOR_ARCHITECTURE_AMD64 9

struct MINIDUMP_SYSTEM_INFO {
  WORD ProcessorArchitecture;
  WORD ProcessorLevel;
  WORD ProcessorRevision;
  BYTE NumberOfProcessors;
  BYTE ProductType;
  ULONG32 MajorVersion;
  ULONG32 MinorVersion;
  ULONG32 BuildNumber;
  ULONG32 PlatformId;
  RVA CSDVersionRva;
  WORD SuiteMask;
  WORD Reserved2;
  union {
    struct {
      ULONG32 VendorId[3];
      ULONG32 VersionInformation;
      ULONG32 FeatureInformation;
      ULONG32 AMDExtendedCpuFeatures;
    } X86CpuInfo;
    struct {
      ULONG64 ProcessorFeatures[2];
    } OtherCpuInfo;
  } Cpu;
};

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};

#pragma pack(pop)

typedef MINIDUMP_EXCEPTION_INFORMATION* PMINIDUMP_EXCEPTION_INFORMATION;
// User streams and callbacks are not written here; callers pass null for both.
typedef struct _MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile,
                                        MINIDUMP_TYPE DumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                        PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                        PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

extern "C" {
// Writes the streams SystemInfo, ThreadList (the calling thread: the exception's context when given, else its
// context now, and its stack memory), ModuleList (the mapped files of the process), MemoryList (the stack)
// and, with ExceptionParam, Exception. Only the calling process can be dumped; user streams and callbacks
// must be null. False with the last error set on failure.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
}
