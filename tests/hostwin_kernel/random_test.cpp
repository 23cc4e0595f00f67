// advapi32's random generators as the stub reaches them: by the library's full path and
// GetProcAddress, serving queued bytes first, then a stream that every machine starts anew.
#include <windows.h>

#include <string>

#include "machine_fixture.h"

using namespace hostwin;

namespace {

// Draws random bytes from the simulated advapi32 through function pointers, as a program without a
// link to the library would. A test loads the library by full path, fetches its functions with
// Proc, and calls them through these types, which have to match the exports' signatures because
// the casts hide a mismatch. Queued bytes, the stream, the call log and the count of open objects
// belong to the machine, so ResetMachine starts them over.
typedef BOOLEAN(WINAPI* RtlGenRandomFn)(PVOID, ULONG);
typedef BOOL(WINAPI* AcquireFn)(ULONG_PTR*, LPCSTR, LPCSTR, DWORD, DWORD);
typedef BOOL(WINAPI* GenerateFn)(ULONG_PTR, DWORD, BYTE*);
typedef BOOL(WINAPI* ReleaseFn)(ULONG_PTR, DWORD);

std::string AdvapiPath() { return SystemDir() + "\\advapi32.dll"; }

template <typename F>
F Proc(HMODULE m, const char* name) {
  // A missing export stays null through both casts, so a caller can test the result.
  return (F)(void*)GetProcAddress(m, name);
}

std::string Draw(RtlGenRandomFn generate, ULONG n) {
  // Sized in advance because the generator writes in place.
  std::string bytes(n, '\0');
  EXPECT_TRUE(generate(&bytes[0], n));
  return bytes;
}

}  // namespace

class Random : public MachineTest {};

TEST_F(Random, QueuedBytesComeFirstThenARepeatableStream) {
  EXPECT_EQ(LoadLibraryA("advapi32.dll"), nullptr) << "a bare name goes through no search";
  HMODULE m = LoadLibraryA(AdvapiPath().c_str());
  ASSERT_NE(m, nullptr);
  RtlGenRandomFn generate = Proc<RtlGenRandomFn>(m, "SystemFunction036");
  ASSERT_NE(generate, nullptr);
  QueueRandomBytes("\x01\x02\x03");
  // Three bytes come from the queue and the other five from the stream.
  std::string first = Draw(generate, 8);
  EXPECT_EQ(first.substr(0, 3), "\x01\x02\x03");

  // The library is loaded again because the old handle belongs to the machine just reset.
  ResetMachine(root_);
  m = LoadLibraryA(AdvapiPath().c_str());
  generate = Proc<RtlGenRandomFn>(m, "SystemFunction036");
  // With nothing queued, these five bytes must equal bytes 3 to 7 of the first draw.
  EXPECT_EQ(Draw(generate, 5), first.substr(3)) << "a new machine starts the same stream";
  // One entry, since the draw before the reset is no longer in the log.
  EXPECT_EQ(RandomCalls(), std::vector<std::string>{"SystemFunction036"});
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadedLibraries(), 0);
}

TEST_F(Random, CryptGenRandomNeedsItsContext) {
  HMODULE m = LoadLibraryA(AdvapiPath().c_str());
  AcquireFn acquire = Proc<AcquireFn>(m, "CryptAcquireContextA");
  GenerateFn generate = Proc<GenerateFn>(m, "CryptGenRandom");
  ReleaseFn release = Proc<ReleaseFn>(m, "CryptReleaseContext");
  ASSERT_TRUE(acquire && generate && release);
  BYTE bytes[4] = {0, 0, 0, 0};
  // Zero stands for a context never acquired, and the call must refuse it.
  EXPECT_FALSE(generate(0, sizeof bytes, bytes));
  ULONG_PTR provider = 0;
  ASSERT_TRUE(acquire(&provider, nullptr, nullptr, 1 /* PROV_RSA_FULL */, 0xF0000000));
  QueueRandomBytes("wxyz");
  EXPECT_TRUE(generate(provider, sizeof bytes, bytes));
  // The length is given because the four bytes have no terminator.
  EXPECT_EQ(std::string((char*)bytes, 4), "wxyz");
  EXPECT_EQ(LoadedLibraries(), 2) << "the library and the open context";
  EXPECT_TRUE(release(provider, 0));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadedLibraries(), 0);
}

TEST_F(Random, ASystemCanLackEitherGenerator) {
  // The case with both present is left to the tests above.
  struct Case {
    bool rtl, crypt;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SetRandomSources(cases[i].rtl, cases[i].crypt);
    HMODULE m = LoadLibraryA(AdvapiPath().c_str());
    // The library itself loads even when both generators are absent; just the exports are missing.
    ASSERT_NE(m, nullptr) << "case " << i;
    EXPECT_EQ(GetProcAddress(m, "SystemFunction036") != nullptr, cases[i].rtl) << "case " << i;
    EXPECT_EQ(GetProcAddress(m, "CryptGenRandom") != nullptr, cases[i].crypt) << "case " << i;
    // The context function comes and goes with CryptGenRandom, under the same flag.
    EXPECT_EQ(GetProcAddress(m, "CryptAcquireContextA") != nullptr, cases[i].crypt)
        << "case " << i;
    FreeLibrary(m);
  }
}
