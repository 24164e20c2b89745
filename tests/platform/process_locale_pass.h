// Runs a test suite twice: under the "C" locale and under de_DE.UTF-8, whose
// decimal comma would show in any conversion that consults the C locale.
// Both passes check the same expected values, so identical results are
// proven, not assumed. The German pass is skipped, with a message, on a
// machine without that locale (scripts/install-deps.sh installs it).
#pragma once

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "platform/format_settings.h"

namespace vedrix {

class ProcessLocalePass : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_locale_ = current ? current : "C";
    saved_settings_ = *GetFormatSettings();
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
      GTEST_SKIP() << "locale " << GetParam()
                   << " is not installed; run scripts/install-deps.sh to run this pass";
    }
  }
  void TearDown() override {
    std::setlocale(LC_ALL, saved_locale_.c_str());
    SetFormatSettings(saved_settings_);
  }

 private:
  std::string saved_locale_;
  TFormatSettings saved_settings_;
};

inline std::string LocalePassName(const ::testing::TestParamInfo<const char*>& info) {
  return std::string(info.param) == "C" ? "CLocale" : "GermanLocale";
}

// Format settings whose decimal separator is "." (the other fields German).
inline TFormatSettings PointSettings() {
  TFormatSettings s = GermanFormatSettings();
  s.DecimalSeparator = '.';
  return s;
}

}  // namespace vedrix

#define VEDRIX_RUN_IN_BOTH_LOCALES(Suite)                                          \
  INSTANTIATE_TEST_SUITE_P(Locales, Suite, ::testing::Values("C", "de_DE.UTF-8"), \
                           ::vedrix::LocalePassName)
