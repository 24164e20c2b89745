// The BLOB requests of remote cursors, each described once (see
// wire_fields.h). BLOB bytes travel as a sized item: an Int32 count, then
// an item of exactly that many bytes. The bytes are never copied for the
// message's sake: a sender packs them from where they are, or reads them
// straight into the message (Fill), and a reader gets them in place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>

#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

struct TSizedBlob {
  // The bytes sent, or read (in place in the reader's message: valid until
  // the reader's next message).
  std::span<const std::uint8_t> Bytes;
  // Set by a sender that reads the bytes straight into the message: Fill
  // writes at most FillSize bytes to its argument and returns how many it
  // wrote.
  std::size_t FillSize = 0;
  std::function<std::int32_t(std::uint8_t*)> Fill;

  bool operator==(const TSizedBlob& other) const { return std::ranges::equal(Bytes, other.Bytes); }

  void WireEncode(TMessageWriter& writer) const {
    if (!Fill) {
      writer.PackInt32(static_cast<std::int32_t>(Bytes.size()));
      writer.Pack(Bytes.data(), Bytes.size());
      return;
    }
    const std::size_t count_at = writer.PackReserved(4);
    const std::size_t data_at = writer.PackReserved(FillSize);
    const std::int32_t written = FillSize == 0 ? 0 : Fill(writer.ReservedBytes(data_at));
    const auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(written, 0, static_cast<std::int64_t>(FillSize)));
    EncodeInt32(writer.ReservedBytes(count_at), static_cast<std::int32_t>(size));
    writer.CutLastItem(data_at, size);
  }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t size = reader.UnpackInt32();
    if (size < 0 || size > kMaxBlockBytes) RaiseFramingError("BLOB size out of range");
    Bytes = reader.UnpackRaw();
    if (Bytes.size() != static_cast<std::size_t>(size)) RaiseFramingError("BLOB size disagrees with its data");
  }
};

// The BLOB field of a record: the cursor, the field number and the record
// buffer whose field slot names the open BLOB.
struct TBlobField {
  std::int32_t Cursor = 0;
  std::uint16_t Field = 0;
  TWireBytes Record;
  bool operator==(const TBlobField&) const = default;
  static constexpr auto kFields = std::tuple{&TBlobField::Cursor, &TBlobField::Field, &TBlobField::Record};
};

struct TOpenBlobRequest {
  TBlobField Blob;
  std::uint8_t Mode = 0;
  bool Physical = false;
  bool operator==(const TOpenBlobRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TOpenBlobRequest::Blob, &TOpenBlobRequest::Mode, &TOpenBlobRequest::Physical};
};
// The record (its slot now names the open BLOB) and the BLOB's bytes.
struct TOpenBlobReply {
  TWireBytes Record;
  TSizedBlob Data;
  bool operator==(const TOpenBlobReply&) const = default;
  static constexpr auto kFields = std::tuple{&TOpenBlobReply::Record, &TOpenBlobReply::Data};
};

// Free a BLOB buffer, or ask for its size.
struct TBlobFieldRequest {
  TBlobField Blob;
  bool Physical = false;
  bool operator==(const TBlobFieldRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TBlobFieldRequest::Blob, &TBlobFieldRequest::Physical};
};

struct TFreeAllBlobsRequest {
  std::int32_t Cursor = 0;
  bool Physical = false;
  bool operator==(const TFreeAllBlobsRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TFreeAllBlobsRequest::Cursor, &TFreeAllBlobsRequest::Physical};
};

struct TGetBlobRequest {
  TBlobField Blob;
  std::int32_t Offset = 0;
  std::int32_t Count = 0;
  bool Physical = false;
  bool operator==(const TGetBlobRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TGetBlobRequest::Blob, &TGetBlobRequest::Offset,
                                             &TGetBlobRequest::Count, &TGetBlobRequest::Physical};
};
struct TGetBlobReply {
  TSizedBlob Data;
  bool operator==(const TGetBlobReply&) const = default;
  static constexpr auto kFields = std::tuple{&TGetBlobReply::Data};
};

struct TPutBlobRequest {
  TBlobField Blob;
  std::int32_t Offset = 0;
  TSizedBlob Data;
  bool Physical = false;
  bool operator==(const TPutBlobRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TPutBlobRequest::Blob, &TPutBlobRequest::Offset,
                                             &TPutBlobRequest::Data, &TPutBlobRequest::Physical};
};

struct TTruncateBlobRequest {
  TBlobField Blob;
  std::int32_t Length = 0;
  bool Physical = false;
  bool operator==(const TTruncateBlobRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TTruncateBlobRequest::Blob, &TTruncateBlobRequest::Length, &TTruncateBlobRequest::Physical};
};

// The record after a write or a truncation, or a BLOB's size.
struct TRecordReply {
  TWireBytes Record;
  bool operator==(const TRecordReply&) const = default;
  static constexpr auto kFields = std::tuple{&TRecordReply::Record};
};
// The record after a free, from servers that send it.
struct TFreeBlobReply {
  TTrailing<TWireBytes> Record;
  bool operator==(const TFreeBlobReply&) const = default;
  static constexpr auto kFields = std::tuple{&TFreeBlobReply::Record};
};
struct TBlobSizeReply {
  std::int32_t Size = 0;
  bool operator==(const TBlobSizeReply&) const = default;
  static constexpr auto kFields = std::tuple{&TBlobSizeReply::Size};
};

}  // namespace vedrix
