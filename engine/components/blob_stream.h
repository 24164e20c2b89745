// TVEDRIXBlobStream: the stream through which the BLOB fields (memo,
// graphic, binary) of an engine dataset are read and written. It works on
// the active record buffer of the field's dataset: the engine keeps the
// BLOB's bytes in a BLOB buffer attached to that record buffer until the
// record is posted or cancelled, so a writing stream leaves the BLOB open
// there and a later stream on the same field in the same edit sees its
// bytes.
//
// A seek may pass the BLOB's end: a read there gets nothing, a write there
// extends the BLOB with zeros up to the position. Positions and sizes stay
// within 0 and the largest BLOB (2^31 - 1 bytes); others are refused.
// SetSize extends with zeros.
//
// Thread-compatible: one thread at a time (its dataset's).
#pragma once

#include <cstdint>

#include "platform/db/db_stream.h"
#include "platform/db/db_types.h"

namespace vedrix {

class TField;
class TVEDRIXBaseDataSet;

class TVEDRIXBlobStream : public TStream {
 public:
  // Raises "Field '%s' cannot be modified" for a writing stream on a
  // read-only field, "Table is not in edit or insert mode" for one on a
  // table or query that is not editing, and a clear error for a field of a
  // dataset that is not an engine dataset. A writing stream on the
  // one-record dataset outside an edit only reads.
  TVEDRIXBlobStream(TField& field, TBlobStreamMode mode);
  ~TVEDRIXBlobStream() override;
  TVEDRIXBlobStream(const TVEDRIXBlobStream&) = delete;
  TVEDRIXBlobStream& operator=(const TVEDRIXBlobStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  // Cuts the BLOB at the position.
  void Truncate();

 private:
  TField& field_;
  TVEDRIXBaseDataSet* dataset_ = nullptr;
  TRecordBuffer record_ = nullptr;
  std::uint16_t field_no_ = 0;
  bool physical_ = false;
  bool opened_ = false;
  bool opened_here_ = false;  // this stream opened the engine BLOB
  bool modified_ = false;
  std::int64_t position_ = 0;
};

}  // namespace vedrix
