// The setup-script checks: the input is a setup script, checked against a package folder that
// holds a few files (and a folder) under names that scripts are likely to give. A script that
// the checks accept packs, and the reader then finds the installer sound, with the members that
// the checks planned in the same order, roles and names.
#include <ravelpod/pack.h>

#include <sys/stat.h>

#include <string>

#include "fuzz_support.h"

namespace {

// The package folder: every name a seed uses, a name in other letter case, and a folder.
const char* const kFiles[] = {"App.exe", "lib.dll", "ReadMe.txt", "RavelUninstall.exe",
                              "sys.DLL", "data.bin", "Tool.EXE", "a b.txt"};

std::string MakePackage(const std::string& dir) {
  std::string files = dir + "/files";
  mkdir(files.c_str(), 0777);
  mkdir((files + "/Sub").c_str(), 0777);
  for (const char* name : kFiles) fuzz::WriteHostFile(files + "/" + name, std::string("data of ") + name);
  fuzz::WriteHostFile(dir + "/stub.bin", std::string(64, 'M'));
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::Scratch("script");
  static const std::string files = MakePackage(dir);
  const std::string script = dir + "/setup.ini";
  const std::string output = dir + "/setup.exe";
  FUZZ_CHECK(fuzz::WriteHostFile(script, std::string(reinterpret_cast<const char*>(data), size)));
  ravelpod::Plan plan = ravelpod::PlanPackage(script, files);
  if (!plan.ok()) return 0;
  ravelpod::PackOptions options;
  options.script = script;
  options.output = output;
  options.stub = dir + "/stub.bin";
  options.from_dir = files;
  options.threads = 1;
  std::string error = ravelpod::Pack(options);
  FUZZ_CHECK(error.empty());
  ravelpod::Inspection in = ravelpod::InspectInstaller(output);
  FUZZ_CHECK(in.ok());
  FUZZ_CHECK(in.members.size() == plan.members.size());
  for (size_t k = 0; k < plan.members.size(); ++k) {
    FUZZ_CHECK(in.members[k].role == plan.members[k].role);
    FUZZ_CHECK(in.members[k].name == plan.members[k].name);
  }
  std::remove(output.c_str());
  return 0;
}
