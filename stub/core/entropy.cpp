#include "core/entropy.h"

#include "core/system_library.h"

namespace entropy {
namespace {

// advapi32's generators, declared here: the stub imports neither, since Windows 95 and NT 4
// may lack both, and a missing import would stop the stub before its first line.
typedef BOOLEAN(WINAPI* RtlGenRandomFn)(PVOID, ULONG);
typedef BOOL(WINAPI* AcquireContextFn)(ULONG_PTR*, LPCSTR, LPCSTR, DWORD, DWORD);
typedef BOOL(WINAPI* GenRandomFn)(ULONG_PTR, DWORD, BYTE*);
typedef BOOL(WINAPI* ReleaseContextFn)(ULONG_PTR, DWORD);
const DWORD kProvRsaFull = 1;
const DWORD kCryptVerifyContext = 0xF0000000;

// The generators, in the order of kProcNames; each may be missing.
enum Proc { kRtlGenRandom, kAcquireContext, kGenRandom, kReleaseContext, kProcCount };
SYSTEM_PROC_NAMES const char kProcNames[] =
    "SystemFunction036\0CryptAcquireContextA\0CryptGenRandom\0CryptReleaseContext";

// The library's name. The Windows build imports from advapi32 already and takes the name that
// its import directory holds ("ADVAPI32.dll", from the import library), in place of a copy.
#ifdef __MINGW32__
extern "C" const char kLibraryName[] __asm__("__lib32_libadvapi32_a_iname");
#else
const char kLibraryName[] = "advapi32.dll";
#endif

bool FromSystem(BYTE* out, DWORD count) {
  FARPROC procs[kProcCount];
  HMODULE library = LoadSystemLibrary(kLibraryName, kProcNames, procs, kProcCount, 0);
  if (library == nullptr) return false;
  bool done = false;
  RtlGenRandomFn rtlGenRandom = ProcAs<RtlGenRandomFn>(procs[kRtlGenRandom]);
  if (rtlGenRandom != nullptr) done = rtlGenRandom(out, count) != 0;
  AcquireContextFn acquire = ProcAs<AcquireContextFn>(procs[kAcquireContext]);
  GenRandomFn generate = ProcAs<GenRandomFn>(procs[kGenRandom]);
  ReleaseContextFn release = ProcAs<ReleaseContextFn>(procs[kReleaseContext]);
  ULONG_PTR provider = 0;
  if (!done && acquire != nullptr && generate != nullptr && release != nullptr &&
      acquire(&provider, nullptr, nullptr, kProvRsaFull, kCryptVerifyContext)) {
    done = generate(provider, count, out) != 0;
    release(provider, 0);
  }
  FreeLibrary(library);
  return done;
}

// Called from two loops: one copy of it is shorter than one in each.
__attribute__((noinline)) DWORD Mix(DWORD h, DWORD value) {
  h ^= value;
  h *= 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return h;
}

void FromClocks(BYTE* out, DWORD count) {
  static DWORD calls = 0;
  // The clocks write their readings into the words that are mixed, where copies of them cost
  // a load and a store each.
  union {
    struct {
      FILETIME now;
      LARGE_INTEGER counter;
      DWORD ticks, process, stack, call;
    } at;
    DWORD words[8];
  } seed;
  static_assert(sizeof seed.at == sizeof seed.words, "every reading is mixed");
  GetSystemTimeAsFileTime(&seed.at.now);
  seed.at.counter.QuadPart = 0;
  QueryPerformanceCounter(&seed.at.counter);
  seed.at.ticks = GetTickCount();
  // No thread id: the one thread's id is all but fixed by the process id on both families.
  seed.at.process = GetCurrentProcessId();
  seed.at.stack = (DWORD)(ULONG_PTR)&seed;
  seed.at.call = ++calls;
  DWORD h = 0x52505331u;
  for (DWORD word : seed.words) h = Mix(h, word);
  for (DWORD i = 0; i < count; ++i) out[i] = (BYTE)(h = Mix(h, i));
}

}  // namespace

void Fill(BYTE* out, DWORD count) {
  if (!FromSystem(out, count)) FromClocks(out, count);
}

}  // namespace entropy
