// The result-row hash: canonical copy, hidden columns as zeros, BLOB
// columns refused.
#include "engine/sql/result_row_hash.h"

#include <cstring>

#include "engine/cursor/record_layout.h"
#include "engine/core/record_buffer.h"
#include "engine/sql/data_query.h"

namespace vedrix {

TResultRowHasher::TResultRowHasher(const TDataQuery& Query, const TCursorInterface& Result,
                                   const std::string& Purpose)
    : fields_(Result.StoredFieldDefinitions()), record_size_(Result.Layout().RecordSize()) {
  for (const TFieldDefinition* f : fields_) {
    if (f->DataType == dtBLOB && !f->Hidden) {
      Query.ExecuteError("Rows with BLOB column " + f->FieldName + " cannot be compared for " + Purpose);
    }
  }
  scratch_.resize(static_cast<std::size_t>(record_size_));
}

TMD5Digest TResultRowHasher::Hash(const std::uint8_t* Row) {
  std::memcpy(scratch_.data(), Row, scratch_.size());
  CanonicalizeRecord(scratch_.data(), record_size_, fields_);
  // A result set's hash leaves the hidden columns out.
  return CalcRecordHash(scratch_.data(), record_size_, fields_, true);
}

void TResultRowHasher::Store(std::uint8_t* Row) {
  const TMD5Digest digest = Hash(Row);
  std::memcpy(Row + kRecordHashOffset, digest.data(), kMD5DigestSize);
}

}  // namespace vedrix
