// The packager's reader: the input is an installer file, which `list` inspects and, when it
// finds it sound, `unpack` writes out. Unpack writes nothing outside its folder and, when it
// fails, leaves its folder empty.
#include <ravelpod/pack.h>

#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::Scratch("reader");
  const std::string installer = dir + "/setup.exe";
  const std::string out = dir + "/out";
  FUZZ_CHECK(fuzz::WriteHostFile(installer, std::string(reinterpret_cast<const char*>(data), size)));
  ravelpod::Inspection in = ravelpod::InspectInstaller(installer);
  FUZZ_CHECK(!in.ok() || in.members.size() == in.trailer.member_count);
  if (in.ok()) {
    std::string error = ravelpod::UnpackInstaller(installer, out);
    std::string beside = fuzz::ListHostDir(dir);
    FUZZ_CHECK(beside == "out\nsetup.exe\n" || (!error.empty() && beside == "setup.exe\n"));
    std::string written = fuzz::ListHostDir(out);
    if (error.empty()) {
      std::set<std::string> names;
      for (const ravelpod::MemberReport& m : in.members) names.insert(m.name + "\n");
      std::string expected;
      for (const std::string& n : names) expected += n;
      FUZZ_CHECK(written == expected);
    } else {
      FUZZ_CHECK(written.empty());
    }
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
  }
  return 0;
}
