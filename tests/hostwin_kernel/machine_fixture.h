// A fresh simulated machine per test, in a host folder named after the test and the process.
#pragma once
#include <gtest/gtest.h>
#include <hostwin/control.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "-" + t->name();
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps apart the runs of the same test at once (several build trees).
    root_ = ::testing::TempDir() + "hwk-" + name + "-" + std::to_string(getpid());
    hostwin::ResetMachine(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string root_;
};

// Fills a buffer with a sentinel so that a test sees exactly what a call wrote.
template <size_t N>
void Sentinel(char (&buf)[N]) {
  for (size_t i = 0; i < N; ++i) buf[i] = '#';
}
