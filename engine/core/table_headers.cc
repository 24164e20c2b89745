// The headers of a table's three files.
#include "engine/core/table_headers.h"

#include "engine/core/data_table.h"

namespace vedrix {

// No open test guards the index file here, while the blob header is read only for a table that has
// BLOB fields and an open blob file.
void TTableHeaders::ReadHeaders() {
  data_file_.ReadHeader();
  index_file_.ReadHeader();
  if (table_.HasBlobFields() && blob_file_.IsOpen()) blob_file_.ReadHeader();
}

void TTableHeaders::CheckHeaders() {
  data_file_.CheckHeader();
  // A table marked as missing its index can still have its data and blob headers checked.
  if (!table_.MissingIndex()) index_file_.CheckHeader();
  if (table_.HasBlobFields() && blob_file_.IsOpen()) blob_file_.CheckHeader();
}

// The three repairs do not depend on each other's result: a false from the data file does not stop
// the index or blob step. Log and VerifyOnly reach each file unchanged.
void TTableHeaders::RepairHeaders(THeaderRepairLog* Log, bool VerifyOnly, bool& DataValid,
                               bool& IndexValid, bool& BlobValid) {
  DataValid = data_file_.RepairHeader(Log, VerifyOnly);
  IndexValid = index_file_.RepairHeader(Log, VerifyOnly);
  // True also stands for a blob file that was not looked at, because the table has no BLOB fields
  // or the file is not open.
  BlobValid = table_.HasBlobFields() && blob_file_.IsOpen()
                  ? blob_file_.RepairHeader(Log, VerifyOnly)
                  : true;
}

void TTableHeaders::ClearHeaders() {
  data_file_.ClearHeader();
  // Unlike ClearIndexHeader, this tolerates an index file that is not open and passes over it.
  if (index_file_.IsOpen()) index_file_.ClearHeader();
  if (table_.HasBlobFields() && blob_file_.IsOpen()) blob_file_.ClearHeader();
}

void TTableHeaders::ClearIndexHeader() { index_file_.ClearHeader(); }

void TTableHeaders::UpdateDataHeader(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                                  std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                                  const std::string& NewPassword,
                                  const std::string& NewDescription,
                                  std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                                  std::int32_t NewLastAutoIncID) {
  // Only the digest goes on to the data file, not the password. When NewEncrypted is false,
  // NewPassword is ignored.
  const TMD5Digest digest = NewEncrypted ? table_.GetDigestForPassword(NewPassword) : TMD5Digest{};
  data_file_.UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                           digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                           NewLastAutoIncID);
}

// 0 is also the answer when the table has BLOB fields but the blob file is not open, so it does
// not prove that there are none.
std::int32_t TTableHeaders::LastBlobUpdateStamp() const {
  return table_.HasBlobFields() && blob_file_.IsOpen() ? blob_file_.LastUpdateStamp() : 0;
}

std::int32_t TTableHeaders::PhysicalBlocksUsed() const {
  return table_.HasBlobFields() && blob_file_.IsOpen() ? blob_file_.IOBlocksUsed() : 0;
}

std::int64_t TTableHeaders::BlobFileSize() const {
  return table_.HasBlobFields() && blob_file_.IsOpen() ? blob_file_.FileSize() : 0;
}

// The deferred work runs while the old index count still stands. If it throws, the count is left
// unchanged.
void TTableHeaders::SetIndexCount(std::uint8_t Value) {
  table_.ApplyDeferredIndexWork();
  index_file_.SetIndexCount(Value);
}

// Same order as in SetIndexCount: held-back work is finished before the definition at this
// position is replaced.
void TTableHeaders::SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  table_.ApplyDeferredIndexWork();
  index_file_.SetIndexDefinition(CurIndexPos, Buffer);
}

void TTableHeaders::UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  table_.ApplyDeferredIndexWork();
  index_file_.UpdateIndexDefinition(CurIndexPos, Buffer);
}

}  // namespace vedrix
