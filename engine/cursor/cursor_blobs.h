// TCursorBlobs: the BLOB values a cursor holds open. Each open value lives
// in a TBlobBuffer owned here; the record buffer's block-number slot of the
// field holds the negated handle of that buffer while it is open. The part
// also remembers which buffers the running record change wrote into their
// chains, so that a committed change frees them and a failed one keeps them.
// Reading and writing the chains needs the table and stays with the cursor.
//
// Invariants (CheckInvariants):
// - at most kMaxOpenBlobs buffers, each with a handle of its own, opened by
//   the owning cursor, in use at least once, in open mode 1, 2 or 3;
// - every buffer the running change wrote is one of the open buffers, and
//   is listed once.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

class TCursorBlobs {
 public:
  // The most BLOBs one cursor holds open.
  static constexpr std::size_t kMaxOpenBlobs = 128;

  std::size_t Count() const { return buffers_.size(); }
  bool Full() const { return buffers_.size() >= kMaxOpenBlobs; }
  // The open buffer of that handle; nullptr for kNoHandle, a stale handle or
  // one of another cursor.
  TBlobBuffer* Find(THandle Handle) const;
  // The buffer whose negated handle a block-number slot holds (Slot below
  // 0); nullptr for any other value.
  TBlobBuffer* FindBySlot(std::int32_t Slot) const;
  // Whether Buffer is one of the open buffers (compared by address only).
  bool Holds(const TBlobBuffer* Buffer) const;
  // Takes a newly opened buffer; answers it.
  TBlobBuffer& Add(std::unique_ptr<TBlobBuffer> Buffer);
  // Frees one open buffer (also out of the written list).
  void Free(const TBlobBuffer& Buffer);
  // Frees every buffer for which Drop answers true.
  void FreeIf(const std::function<bool(const TBlobBuffer&)>& Drop);
  // Frees every buffer (the cursor closes).
  void Clear();

  // ---- the running record change ----
  // The change wrote Buffer (one of the open buffers) into its chain.
  void MarkWritten(TBlobBuffer& Buffer);
  // The change failed: its buffers stay open.
  void ForgetWritten() { written_.clear(); }
  // The change committed: the buffers it wrote are freed.
  void ReleaseWritten();
  std::size_t WrittenCount() const { return written_.size(); }

  // The first broken invariant in words, empty when all hold. Owner is the
  // cursor the buffers belong to.
  std::string CheckInvariants(const TDataCursorBase* Owner) const;

  // For the invariant tests: the buffers as they are, to break on purpose.
  std::vector<std::unique_ptr<TBlobBuffer>>& BuffersForTest() { return buffers_; }
  std::vector<TBlobBuffer*>& WrittenForTest() { return written_; }

 private:
  std::vector<std::unique_ptr<TBlobBuffer>> buffers_;
  // Buffers the running change wrote, not owned.
  std::vector<TBlobBuffer*> written_;
};

}  // namespace vedrix
