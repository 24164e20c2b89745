// The rig of zazo's data-layer tests: the process-wide objects, a program
// folder and a data root in a scratch folder, a fixed clock, the scripted
// prompt, an update that records what it was asked, the settings record and
// the data module.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/startup.h"
#include "engine/components/vedrix_engine.h"
#include "engine/lib/engine_error.h"

namespace zazo::testing {

using vedrix::qt::TAskedPrompt;
using vedrix::qt::TPromptKind;

class TRecordingUpdater : public IDatabaseUpdater {
 public:
  bool Run(const std::string& folder, std::int32_t old_version) override {
    calls.emplace_back(folder, old_version);
    return answer;
  }
  std::vector<std::pair<std::string, std::int32_t>> calls;
  // What Run answers: whether the update ran through.
  bool answer = true;
};

class ZazoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zazo_data_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    home_ = scratch_ + "/home/";
    root_ = scratch_ + "/daten/";
    std::filesystem::create_directories(home_);
    globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  }
  void TearDown() override {
    dm_.reset();
    globals_.reset();
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  // Builds the data root `root_` for `plan` (its folder is set here).
  void Build(TDataRootPlan plan = {}) {
    plan.Folder = root_;
    BuildDataRoot(plan);
  }
  void WriteIni(const std::string& text) {
    std::ofstream out(home_ + "zazo.ini", std::ios::binary);
    out << text;
  }
  Tdm& Dm() {
    if (!dm_) dm_ = std::make_unique<Tdm>(defs_, prompt_, clock_, &updater_);
    return *dm_;
  }
  // Starts the program with the data root named in zazo.ini.
  TStartResult Start(std::vector<std::string>* names = nullptr) {
    return StartProgram(Dm(), {home_, temp_.Path()}, names);
  }
  TStartResult StartOnRoot(std::vector<std::string>* names = nullptr) {
    WriteIni("[Main]\r\nPath=" + root_ + "\r\n");
    return Start(names);
  }
  // Starts on `root_` and opens the user's day table, as a login does. Call
  // it through ASSERT_NO_FATAL_FAILURE.
  void StartWithUserFile() {
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
    OpenUserFile(Dm());
  }

  // The instructions of the task dialogs asked so far, as UTF-8.
  std::vector<std::string> TaskDialogTitles() const {
    std::vector<std::string> titles;
    for (const TAskedPrompt& asked : prompt_.Asked()) {
      if (asked.Kind == TPromptKind::pkTaskDialog) titles.push_back(asked.TaskDialog.Title.toStdString());
    }
    return titles;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const TAskedPrompt& asked : prompt_.Asked()) {
      if (asked.Kind == TPromptKind::pkMessage) texts.push_back(asked.Text.toStdString());
    }
    return texts;
  }

  // A table component on a table of the open year, in the data module's
  // session (closed).
  std::unique_ptr<vedrix::TVEDRIXTable> YearTable(const std::string& name) {
    auto table = std::make_unique<vedrix::TVEDRIXTable>();
    table->SetSessionName(std::string(kSessionName));
    table->SetDatabaseName(std::string(kDatabaseName));
    table->SetTableName(name);
    return table;
  }

  std::string YearFolder() const { return root_ + std::to_string(clock_.CurrentYear()) + "/"; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  std::string scratch_, home_, root_;
  std::unique_ptr<vedrix::TVEDRIXGlobals> globals_;
  TFixedClock clock_{TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  vedrix::qt::TScriptedPrompt prompt_;
  TRecordingUpdater updater_;
  TPrivateTempFolder temp_;
  TDefs defs_;
  std::unique_ptr<Tdm> dm_;
};

}  // namespace zazo::testing
