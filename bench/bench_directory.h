// The directory a benchmark's tables live in: a plain folder with its lock
// file, a restricted transaction always running (the benchmark holds the
// table alone) and no session behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/lock_file.h"

namespace vedrix::bench {

// Gives a table object the answers it needs from its directory, mostly as constants, so that a
// benchmark can work on a table without opening a session. The constructor creates and opens the
// folder's locks through the global engine's settings, and tables borrow them for as long as this
// object lives. Password lookups find nothing and asking for one is refused.
class TBenchDirectory : public TDataTableDirectory {
 public:
  explicit TBenchDirectory(std::string folder, bool force_flush = false)
      : folder_(std::move(folder)), force_flush_(force_flush) {
    // Uses the member folder_, because the parameter has already been moved from.
    locks_ = std::make_unique<TDataDirectoryLocks>(GetDataEngine().Settings(), folder_, false, folder_);
    locks_->Open();
  }
  std::string TableFolder() const override { return folder_; }
  bool TablesInMemory() const override { return false; }
  std::string ProperDataDirectoryName() const override { return folder_; }
  TDataDirectoryLocks* DirectoryLocks() override { return locks_.get(); }
  bool InRestrictedTransaction() const override { return true; }
  bool KeepsTablesOpen() const override { return false; }
  TEngineSettingsPtr EngineSettings() const override { return GetDataEngine().Settings(); }
  // With no session to ask, the Session answers below supply the lock retries, waits and flush
  // behaviour; only the flush can be chosen, at construction.
  TDataSessionBase* TableSession() override { return nullptr; }
  std::uint16_t SessionLockRetries() const override { return 15; }
  std::uint16_t SessionLockWait() const override { return 100; }
  bool SessionStrictChangeDetection() const override { return false; }
  bool SessionForceBufferFlush() const override { return force_flush_; }
  TDataPassword* FindPasswordForDigest(const TMD5Digest&) override { return nullptr; }
  TDataPassword* FindPasswordByText(const std::string&) override { return nullptr; }
  void AddSessionPassword(const std::string&) override {}
  bool AskForPassword() override { return false; }

 private:
  std::string folder_;
  bool force_flush_;
  std::unique_ptr<TDataDirectoryLocks> locks_;
};

}  // namespace vedrix::bench
