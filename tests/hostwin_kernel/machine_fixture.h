// A fresh simulated machine per test, in a host folder named after the test.
#pragma once
#include <gtest/gtest.h>
#include <hostwin/control.h>

#include <string>

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "-" + t->name();
    for (char& c : name)
      if (c == '/') c = '_';
    root_ = ::testing::TempDir() + "hwk-" + name;
    hostwin::ResetMachine(root_);
  }
  std::string root_;
};

// Fills a buffer with a sentinel so that a test sees exactly what a call wrote.
template <size_t N>
void Sentinel(char (&buf)[N]) {
  for (size_t i = 0; i < N; ++i) buf[i] = '#';
}
