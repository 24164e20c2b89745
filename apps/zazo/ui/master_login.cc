#include "apps/zazo/ui/master_login.h"

#include "apps/zazo/rules/helpers.h"

namespace zazo::ui {

namespace {

// The seed of the master code and its scrambled form.
constexpr std::uint32_t kMasterSeed = 0x5A415A4F;
constexpr const char* kScrambledMaster = "5$f1Y:1:C0F4";

}  // namespace

std::string MasterPassword() { return ScrambleText(kScrambledMaster, kMasterSeed, true); }

}  // namespace zazo::ui
