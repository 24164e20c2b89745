// The hash that identifies a result row by its values: the one definition
// that DISTINCT and the UNION, INTERSECT and EXCEPT combinations use.
//
// A row's hash is the MD5 digest of its canonical record buffer from byte 25
// on (the column data after the record header) with every hidden column
// (aggregate bookkeeping, the intersect mark) taken as zeros: two rows with
// equal visible values always give equal hashes, whatever bytes a string
// left behind its terminator. It is exactly the hash the result cursor
// stores when it appends or changes a row, so a row can be found by it in
// an index on RecordHash.
//
// A BLOB column cannot take part: its record slot holds a handle, not the
// value, so rows that differ only in BLOB content would hash alike. Building
// a hasher over a result with a visible BLOB column is refused (11950).
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TDataQuery;

class TResultRowHasher {
 public:
  // REQUIRES: `Result` is open and outlives the hasher. Raises 11950
  // through `Query` ("Rows with BLOB column <name> cannot be compared for
  // <Purpose>") when a visible column of the result is a BLOB.
  TResultRowHasher(const TDataQuery& Query, const TCursorInterface& Result, const std::string& Purpose);
  TResultRowHasher(const TResultRowHasher&) = delete;
  TResultRowHasher& operator=(const TResultRowHasher&) = delete;

  // The hash of the row in `Row` (the result's record size); the row
  // itself is not changed.
  TMD5Digest Hash(const std::uint8_t* Row);
  // Computes the hash and puts it into the row's RecordHash slot.
  void Store(std::uint8_t* Row);

 private:
  std::vector<const TFieldDefinition*> fields_;
  std::int32_t record_size_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace vedrix
