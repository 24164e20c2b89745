// Shared pieces of the table object tests: a directory stand-in with its
// own lock file and session settings (one object per "session"), table
// descriptions, a record-appending helper and an fsync counter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "platform/file_ops.h"
#include "table_files_fixture.h"

namespace vedrix::table_testing {

using table_files_testing::Field;
using table_files_testing::Laid;

// A directory of one session: the folder, its lock file, the session's lock
// settings and passwords. The password hook, when set, adds `hook_password`
// to the session and answers true once.
class TTestDirectory : public TDataTableDirectory {
 public:
  explicit TTestDirectory(std::string folder, bool with_lock_file = true)
      : folder_(std::move(folder)) {
    if (with_lock_file) {
      locks_ = std::make_unique<TDataDirectoryLocks>(GetDataEngine().Settings(), folder_, false, folder_);
      locks_->Open();
    }
  }
  std::string TableFolder() const override { return folder_; }
  bool TablesInMemory() const override { return false; }
  std::string ProperDataDirectoryName() const override { return folder_; }
  TDataDirectoryLocks* DirectoryLocks() override { return locks_.get(); }
  bool InRestrictedTransaction() const override { return restricted; }
  bool KeepsTablesOpen() const override { return keep_tables_open; }
  TEngineSettingsPtr EngineSettings() const override { return GetDataEngine().Settings(); }
  TDataSessionBase* TableSession() override { return nullptr; }
  std::uint16_t SessionLockRetries() const override { return lock_retries; }
  std::uint16_t SessionLockWait() const override { return lock_wait; }
  bool SessionStrictChangeDetection() const override { return strict_change_detection; }
  bool SessionForceBufferFlush() const override { return force_buffer_flush; }
  TDataPassword* FindPasswordForDigest(const TMD5Digest& digest) override {
    for (auto& p : passwords_) {
      if (p->CompareDigest(digest)) return p.get();
    }
    return nullptr;
  }
  TDataPassword* FindPasswordByText(const std::string& text) override {
    for (auto& p : passwords_) {
      if (p->ComparePassword(text)) return p.get();
    }
    return nullptr;
  }
  void AddSessionPassword(const std::string& text) override {
    if (FindPasswordByText(text) != nullptr) return;
    passwords_.push_back(std::make_unique<TDataPassword>());
    passwords_.back()->Initialize(text);
  }
  bool AskForPassword() override {
    ++password_questions;
    if (hook_password.empty()) return false;
    AddSessionPassword(hook_password);
    hook_password.clear();
    return true;
  }

  bool restricted = true;
  bool keep_tables_open = false;
  std::uint16_t lock_retries = 3;
  std::uint16_t lock_wait = 1;
  bool strict_change_detection = false;
  bool force_buffer_flush = false;
  std::string hook_password;
  int password_questions = 0;

 private:
  std::string folder_;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
};

// Two fields, optionally a memo, one unique secondary index on the number.
inline TDataTableDescription Description(bool with_blob = false) {
  TDataTableDescription d;
  std::vector<TFieldDefinition> fields = {Field("Name", dtSTRING, 20), Field("Number", dtINTEGER)};
  if (with_blob) fields.push_back(Field("Notes", dtBLOB, 0, stMEMO));
  d.FieldDefinitions = Laid(fields);
  d.Description = "Test table";
  return d;
}

// Appends a live record with `id` and counts it; the caller flushes.
inline void AppendRecord(TDataTable& table, std::int32_t id) {
  TRecordPin record;
  ASSERT_TRUE(table.Blocks().GetRecord(nullptr, table.Headers().PhysicalRecordsUsed() + 1, TReadRequest{}, record));
  record->SetID(id);
  record->SetIsDirty(true);
  record.Release();
  table.Headers().IncRecordCount();
}

using testing_files::TCountingFlushes;

class TableTestBase : public ::testing::Test {
 protected:
  TableTestBase() { engine_.Initialize("vedrix.lck"); }
  std::string Folder() const { return dir_.Path() + "/"; }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  bool Exists(const std::string& name) const { return CheckFileExists(dir_.File(name)); }
  // Creates the table through an exclusive object of `directory`, with
  // `records` records, and closes it.
  void CreateTable(TTestDirectory& directory, const std::string& name, std::int32_t records = 0,
                   bool with_blob = false) {
    TDataTable table(directory, name, {}, true);
    table.CreateTable(Description(with_blob));
    for (std::int32_t n = 1; n <= records; ++n) AppendRecord(table, n);
    table.Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = true});
    table.CloseTable(false, false);
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
};

}  // namespace vedrix::table_testing
