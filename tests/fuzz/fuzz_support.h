// What the fuzz targets share: a scratch folder of their own and a check that stops the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A folder for this process alone (made empty now, removed at exit), on a memory file system
// where there is one: the targets write a machine or a package there for every input.
std::string Scratch(const char* name);

// Reads a host file whole; false when it cannot.
bool ReadHostFile(const std::string& path, std::string* out);
// Writes a host file whole, creating it; false when it cannot.
bool WriteHostFile(const std::string& path, const std::string& bytes);
// Names in a host folder, sorted, without "." and ".."; empty when it is missing.
std::string ListHostDir(const std::string& dir);

// Prints the timeline of a hostwin run when RAVELPOD_FUZZ_VERBOSE is set, to see what an
// input made the program do.
void ShowRun(const std::string& timeline);

// An invariant that the input broke: reported, then the process aborts, which the fuzzer
// records as a finding with the input that caused it.
[[noreturn]] inline void Broken(const char* file, int line, const char* what,
                                const std::string& detail = "") {
  std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", file, line, what,
               detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz::Broken(__FILE__, __LINE__, #condition))
// The same, naming what it was about (a path, a key).
#define FUZZ_CHECK_FOR(condition, detail) \
  ((condition) ? (void)0 : ::fuzz::Broken(__FILE__, __LINE__, #condition, detail))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
