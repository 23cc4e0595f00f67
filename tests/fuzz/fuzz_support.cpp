/*
 * Gives the fuzz targets scratch folders and whole-file access to the host. Scratch records each
 * folder it makes in a list that one exit handler walks to remove them; the file helpers keep no
 * state and report failure by their result.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fuzz {

namespace {

std::vector<std::string>& Made() {
  static std::vector<std::string> made;
  return made;
}

// Runs at normal exit only: std::abort, which Broken calls, skips exit handlers, so the folders
// then stay.
void RemoveMade() {
  std::error_code ignored;
  for (const std::string& dir : Made()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::string Scratch(const char* name) {
  const char* base = std::getenv("RAVELPOD_FUZZ_SCRATCH");
  std::error_code e;
  std::string root = base && *base ? base
                     : std::filesystem::is_directory("/dev/shm", e) && access("/dev/shm", W_OK) == 0
                         ? "/dev/shm"
                         : std::filesystem::temp_directory_path(e).string();
  std::string dir = root + "/ravelpod-fuzz-" + name + "-" + std::to_string(getpid());
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir, e);
  std::filesystem::create_directories(dir, e);
  // Made() builds its list before the handler is registered, so at exit the handler runs before
  // the list is destroyed.
  if (Made().empty()) std::atexit(RemoveMade);
  Made().push_back(dir);
  return dir;
}

void ShowRun(const std::string& timeline) {
  static const bool verbose = std::getenv("RAVELPOD_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "%s\n", timeline.c_str());
}

bool ReadHostFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end sets eofbit, not badbit, so it is no failure.
  return !in.bad();
}

bool WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out a write error still held in the buffer; a failed open also ends up false
  // here.
  return static_cast<bool>(out.flush());
}

std::string ListHostDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code e;
  for (std::filesystem::directory_iterator it(dir, e), end; !e && it != end; it.increment(e))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting lets callers compare the result with a fixed string.
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + "\n";
  return all;
}

}  // namespace fuzz
