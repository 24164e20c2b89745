// TLocalFilesCapability: what only a cursor that reads and writes its
// table's files in this process offers. A cursor of a remote session has
// none of it: the server's cursor keeps its own change stamps, takes the
// read lock for each of its requests and writes records with the server's
// own rules. A cursor answers LocalFilesCapability() (cursor_interface.h)
// with itself when it has the capability and with nullptr when not; callers
// ask and skip (or refuse) what the cursor cannot do.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <vector>

namespace vedrix {

class TLocalFilesCapability {
 public:
  // Copies the table's data, index and BLOB update stamps into the cursor,
  // so its next read finds no change it made itself.
  virtual void SynchLastUpdateStamps() = 0;
  // Keeps the table read lock across the reads of one pass; each
  // BeginReadPass needs its EndReadPass (TCursorReadPass pairs them).
  virtual void BeginReadPass() = 0;
  virtual void EndReadPass() = 0;
  // The record writer fires no triggers (result and cache tables).
  virtual void SetSuppressTriggers(bool Value) = 0;
  // Appends keep the RecordIDs the records bring instead of numbering them.
  virtual void SetSuppressRecordIDs(bool Value) = 0;
  // The records the next changes will stand on (SetCurrentRecordForChange),
  // in that order: a change whose record is not cached reads the next of
  // them along, nearby ones in one read. Empty: no such list.
  virtual void ExpectChangesOf(std::vector<std::int32_t> RecordNumbers) = 0;

 protected:
  ~TLocalFilesCapability() = default;
};

}  // namespace vedrix
