// A fresh folder for each test of the packager's tests, removed with all it holds after it, and
// the file helpers that the tests share.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

class ScratchDir : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ravelpod-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// A whole file; "" when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in dir but . and .., sorted; none when it cannot be read.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names in dir that the writers' temporary files have (ending in .tmp).
inline std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found = Listing(dir);
  found.erase(std::remove_if(found.begin(), found.end(),
                             [](const std::string& n) { return n.size() < 4 || n.compare(n.size() - 4, 4, ".tmp") != 0; }),
              found.end());
  return found;
}
