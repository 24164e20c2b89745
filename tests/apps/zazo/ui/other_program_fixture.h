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
    // The other program makes its own engine objects: fork before this
    // process has any.
    globals_.reset();
    const std::string home = home_;
    const TDate today = clock_.Today();
    other_ = std::make_unique<vedrix::test::TChildProcess>(
        [home, today](vedrix::test::TChildChannel& parent) { return zazo::testing::OtherProgram(parent, home, today); });
    globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
    other_->Send('g');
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
    other_->Send(command);
    other_->Send(static_cast<char>(number));
    return other_->Receive() == 'k';
  }

  std::unique_ptr<vedrix::test::TChildProcess> other_;
};

}  // namespace zazo::ui::testing
