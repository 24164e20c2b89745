// A window test beside a second zazo program on the same data root: the
// other program runs in a process of its own, started before this process
// makes any engine objects, and carries out the commands of
// apps/zazo/data/other_program.h when asked.
#pragma once

#include <memory>

#include "apps/zazo/data/other_program.h"
#include "time_page_fixture.h"

namespace zazo::ui::testing {

class OtherProgramTest : public TimePageTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    BuildRoot();
    other_ = zazo::testing::StartOtherProgram(globals_, home_, clock_.Today());
    ASSERT_EQ(other_->Receive(), 's');
  }
  void TearDown() override {
    if (other_) {
      other_->Send('q');
      EXPECT_EQ(other_->Wait(), 0);
    }
    TimePageTest::TearDown();
  }
  // Runs a command in the other program; true when it went through.
  bool Other(char command, int number = 0) {
    return zazo::testing::RunInOtherProgram(*other_, command, number);
  }

  std::unique_ptr<vedrix::test::TChildProcess> other_;
};

}  // namespace zazo::ui::testing
