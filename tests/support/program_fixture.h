// The fixture of the tests that run the built program: each test gets a
// fresh home, the program's XDG_CONFIG_HOME, where its profile, its state and
// the simulators' files live, and the home is removed after the test. A test's
// fixture says in StopAll what it started, which ends before the home goes,
// and in Diagnostics what to print when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "support/files.h"

namespace tolvane::e2e {

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(home.empty()) << "no temporary directory"; }
  void TearDown() override {
    StopAll();
    if (HasFailure()) std::cerr << Diagnostics();
  }
  // Ends every program and simulator the test may have started.
  virtual void StopAll() = 0;
  // What they printed and received, for a failed test.
  virtual std::string Diagnostics() const = 0;

 private:
  test::TempDir homeDir_;

 protected:
  std::string home = homeDir_.path();
};

}  // namespace tolvane::e2e
