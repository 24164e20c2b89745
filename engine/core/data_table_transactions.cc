// The table object's part in transactions.
#include <exception>

#include "engine/core/data_table.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Transactions

void TDataTable::StartTransaction() {
  if (read_only_ || in_transaction_) return;
  if (exclusive_) blocks_.FlushBuffers(TFlushOptions{.AdjustBuffers = true});
  bool trans_locked = false;
  if (DataTableLocks() != nullptr) {
    if (owner_.InRestrictedTransaction()) {
      trans_locked = DataTableLocks()->TransLock();
      if (trans_locked) blocks_.PerformChangeDetection();
    } else {
      // The directory holds every table's transaction byte.
      DataTableLocks()->SetLockState(lsTransLocked, true);
      blocks_.PerformChangeDetection();
    }
  }
  // The transaction's changes build on the files as they are now, and its
  // commit writes them through a journal of its own: a flush that did not
  // finish (a writer that died, or a failed write of this process whose
  // rollback failed too) is rolled back first. While that cannot be done
  // (the disk is still full) the transaction does not start.
  try {
    blocks_.RecoverUnfinishedFlush();
  } catch (...) {
    if (trans_locked) {
      try {
        DataTableLocks()->TransUnlock();
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  in_transaction_ = true;
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (read_only_ || !in_transaction_) return;
  in_transaction_ = false;
  const bool restricted = owner_.InRestrictedTransaction() && DataTableLocks() != nullptr;
  if (restricted) {
    try {
      DataTableLocks()->WriteLock(false);
    } catch (...) {
      in_transaction_ = true;
      throw;
    }
  }
  const std::uint32_t rollbacks = blocks_.FlushRollbacks();
  try {
    blocks_.FlushBuffers(TFlushOptions{.AdjustBuffers = ReleaseLocks, .ForceOSFlush = ForceFlush});
  } catch (...) {
    in_transaction_ = true;
    if (blocks_.FlushRollbacks() != rollbacks) {
      // The files were put back as they were before the commit and the
      // caches dropped: the transaction is rolled back.
      if (restricted) {
        try {
          DataTableLocks()->WriteUnlock(false);
        } catch (const std::exception&) {
        }
      }
      try {
        RollbackTransaction();
      } catch (const std::exception&) {
      }
      throw;
    }
    // What did not reach the disk is still in the caches: the table stays
    // in its transaction, holding its transaction byte, so that it can be
    // committed again or rolled back.
    if (restricted) {
      try {
        DataTableLocks()->WriteUnlock(false);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  if (restricted) DataTableLocks()->WriteUnlock(ReleaseLocks);
  if (!ReleaseLocks) in_transaction_ = true;
  locks_.UnlockAll(true);
}

void TDataTable::RollbackTransaction() {
  if (read_only_ || !in_transaction_) return;
  in_transaction_ = false;
  // The transaction's locks go back even when reading the files back fails,
  // so that a failed rollback never keeps other users out; the first
  // failure is raised afterwards.
  std::exception_ptr failure;
  auto step = [&failure](auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([this] {
    blocks_.FreeBuffers(TFreeBuffersOptions{.AdjustBuffers = true, .ReadHeaders = true, .ReadIndexes = true});
  });
  step([this] { locks_.UnlockAll(true); });
  if (DataTableLocks() != nullptr && owner_.InRestrictedTransaction()) {
    step([this] { DataTableLocks()->TransUnlock(); });
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vedrix
