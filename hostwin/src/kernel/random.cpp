// advapi32's random generators, RtlGenRandom (SystemFunction036) and CryptGenRandom with its
// context, reached as on Windows through GetProcAddress. They serve the bytes that a test has
// queued, then a fixed pseudo-random stream that starts again with every machine, so that runs
// are repeatable.
#include <cstring>

#include "kernel/machine.h"

using namespace hostwin::detail;

namespace {

const ULONG_PTR kCryptProvider = 0xC0DE;
const DWORD kProvRsaFull = 1;
const DWORD kCryptVerifyContext = 0xF0000000;

void Generate(BYTE* out, DWORD count) {
  Machine& m = M();
  for (DWORD i = 0; i < count; ++i) {
    if (!m.randomQueue.empty()) {
      out[i] = (BYTE)m.randomQueue[0];
      m.randomQueue.erase(0, 1);
      continue;
    }
    // xorshift64*
    m.randomState ^= m.randomState >> 12;
    m.randomState ^= m.randomState << 25;
    m.randomState ^= m.randomState >> 27;
    out[i] = (BYTE)((m.randomState * 0x2545F4914F6CDD1Dull) >> 56);
  }
}

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length) {
  M().randomCalls.push_back("SystemFunction036");
  Generate((BYTE*)buffer, length);
  return TRUE;
}

BOOL WINAPI CryptAcquireContextA(ULONG_PTR* provider, LPCSTR container, LPCSTR, DWORD type,
                                 DWORD flags) {
  // Only what a caller wanting bytes asks for: the default provider without keys.
  if (!provider || container || type != kProvRsaFull || flags != kCryptVerifyContext) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ++M().cryptContexts;
  *provider = kCryptProvider;
  return TRUE;
}

BOOL WINAPI CryptGenRandom(ULONG_PTR provider, DWORD length, BYTE* buffer) {
  if (provider != kCryptProvider || M().cryptContexts <= 0) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  M().randomCalls.push_back("CryptGenRandom");
  Generate(buffer, length);
  return TRUE;
}

BOOL WINAPI CryptReleaseContext(ULONG_PTR provider, DWORD) {
  if (provider != kCryptProvider || M().cryptContexts <= 0) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --M().cryptContexts;
  return TRUE;
}

template <typename F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

namespace hostwin {

void QueueRandomBytes(const std::string& bytes) { M().randomQueue += bytes; }

void SetRandomSources(bool rtlGenRandom, bool cryptGenRandom) {
  M().rtlGenRandom = rtlGenRandom;
  M().cryptGenRandom = cryptGenRandom;
}

const std::vector<std::string>& RandomCalls() { return M().randomCalls; }

namespace detail {

FARPROC AdvapiProc(const char* name) {
  const Machine& m = M();
  if (m.rtlGenRandom && !std::strcmp(name, "SystemFunction036")) return Proc(&SystemFunction036);
  if (m.cryptGenRandom) {
    if (!std::strcmp(name, "CryptAcquireContextA")) return Proc(&CryptAcquireContextA);
    if (!std::strcmp(name, "CryptGenRandom")) return Proc(&CryptGenRandom);
    if (!std::strcmp(name, "CryptReleaseContext")) return Proc(&CryptReleaseContext);
  }
  return nullptr;
}

}  // namespace detail
}  // namespace hostwin
