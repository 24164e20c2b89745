// Record-block handlers: reading N records with their bookmarks in one
// request, re-reading them by bookmark, and inserting, changing and
// deleting records given as field values or bookmarks. Every count that
// sizes a buffer is checked against its limit and every item against the
// size it fills before anything is allocated or changed; each change needs
// the same right as the single-record request that does the same.
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/data_handlers.h"

namespace vedrix {
namespace {

// Parameter bytes of a BLOB field: has-value byte, length, unused Int32.
constexpr std::size_t kBlobParamSize = 9;

enum class TBlockRead { kNext, kPrior, kFirst, kLast, kAbsolute, kBookmark };

// The cursor of the request; a cursor without an open table has no record
// or bookmark size to size a block with and is refused before anything is
// allocated or read.
TCursorServices& ReadOpenCursor(THandlerContext& context, std::int32_t id) {
  TCursorServices& cursor = context.CursorOf(id);
  if (!cursor.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  return cursor;
}

// The buffers of N records and their bookmarks, refused beyond the limit of
// one reply.
struct TRecordBlock {
  TRecordBlock(TCursorServices& cursor, std::int32_t count)
      : RecordSize(cursor.Layout().RecordSize()), BookmarkSize(static_cast<std::size_t>(cursor.BookmarkSize())) {
    const std::size_t n = static_cast<std::size_t>(count);
    if (n * (RecordSize + BookmarkSize) > static_cast<std::size_t>(kMaxBlockBytes)) {
      GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    }
    Records.resize(n * RecordSize);
    Bookmarks.resize(n * BookmarkSize);
  }
  std::size_t RecordSize;
  std::size_t BookmarkSize;
  std::vector<std::uint8_t> Records;
  std::vector<std::uint8_t> Bookmarks;
};

// The request of a block read of `kind`, as the next-records form.
TReadBookmarkBlockRequest ReadBlockRequest(THandlerContext& context, TBlockRead kind) {
  TReadBookmarkBlockRequest request;
  switch (kind) {
    case TBlockRead::kAbsolute: {
      const auto absolute = UnpackMessage<TReadAbsoluteBlockRequest>(context.Items());
      request.Cursor = absolute.Cursor;
      request.Offset = absolute.Offset;
      request.Count = absolute.Count;
      break;
    }
    case TBlockRead::kBookmark:
      UnpackMessage(context.Items(), request);
      break;
    default: {
      const auto plain = UnpackMessage<TReadBlockRequest>(context.Items());
      request.Cursor = plain.Cursor;
      request.Count = plain.Count;
      break;
    }
  }
  return request;
}

void CheckBlockCount(std::int32_t count) {
  if (count < 0 || count > kMaxBlockRecords) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
}

void ReadBlock(THandlerContext& context, TBlockRead kind) {
  const TReadBookmarkBlockRequest request = ReadBlockRequest(context, kind);
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  if (!cursor.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  // The cursor moves by offset - 1 from the bookmark: that must stay
  // within 32 bits.
  if (kind == TBlockRead::kBookmark && request.Offset == std::numeric_limits<std::int32_t>::min()) {
    GetEngineBase().RaiseError(VEDRIX_OUTOFRANGE, {.Message = "record block offset out of range"});
  }
  if (kind == TBlockRead::kBookmark) {
    CheckItemSize(request.Bookmark, static_cast<std::size_t>(cursor.BookmarkSize()), "bookmark");
  }
  std::int32_t count = request.Count;
  CheckBlockCount(count);
  TRecordBlock block(cursor, count);
  std::uint16_t result = 0;
  switch (kind) {
    case TBlockRead::kNext:
      result = cursor.ReadNextRecordBlock(count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kPrior:
      result = cursor.ReadPriorRecordBlock(count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kFirst:
      result = cursor.ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kLast:
      result = cursor.ReadLastRecordBlock(count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kAbsolute:
      result = cursor.ReadAbsoluteRecordBlock(request.Offset, count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kBookmark:
      result = cursor.ReadBookmarkRecordBlock(request.Offset, request.Bookmark.data(), request.ResetPosition, count,
                                              block.Records.data(), block.Bookmarks.data());
      break;
  }
  const auto filled = static_cast<std::size_t>(count);
  block.Records.resize(filled * block.RecordSize);
  block.Bookmarks.resize(filled * block.BookmarkSize);
  PackMessage(context.Reply(), TReadBlockReply{result, CursorInfoOf(cursor), count, std::move(block.Records),
                                               std::move(block.Bookmarks)});
}

// A block request's cursor (open) and its N records and N bookmarks, each
// group one item of exactly that size.
struct TSentBlock {
  TCursorServices& Cursor;
  TRecordBlock Block;
};

TSentBlock ReadSentBlock(THandlerContext& context, TRecordBlockRequest& request) {
  TCursorServices& cursor = ReadOpenCursor(context, request.Cursor);
  CheckBlockCount(request.Count);
  TSentBlock sent{cursor, TRecordBlock(cursor, request.Count)};
  CheckItemSize(request.Records, sent.Block.Records.size(), "record block");
  CheckItemSize(request.Bookmarks, sent.Block.Bookmarks.size(), "bookmark block");
  sent.Block.Records = std::move(request.Records);
  sent.Block.Bookmarks = std::move(request.Bookmarks);
  return sent;
}

void RefreshRecordBlock(THandlerContext& context) {
  auto request = UnpackMessage<TRecordBlockRequest>(context.Items());
  TSentBlock sent = ReadSentBlock(context, request);
  TRecordBlock& block = sent.Block;
  sent.Cursor.RefreshRecordBlock(request.Count, block.Records.data(), block.Bookmarks.data());
  PackMessage(context.Reply(),
              TRefreshBlockReply{CursorInfoOf(sent.Cursor), std::move(block.Records), std::move(block.Bookmarks)});
}

// The parameter record: one item per logical field of exactly its size
// (9 bytes for a BLOB field, followed by an item with the BLOB's bytes of
// the length the field's item gives).
struct TParamRecord {
  std::vector<std::uint8_t> Values;
  std::vector<std::vector<std::uint8_t>> BlobData;
  std::vector<std::span<const std::uint8_t>> BlobSpans;
};

TParamRecord MatchParamRecord(TCursorServices& cursor, std::vector<TWireBytes>& items) {
  TParamRecord param;
  std::size_t next = 0;
  const auto take = [&](std::size_t size) -> TWireBytes& {
    if (next == items.size()) RaiseFramingError("parameter record");
    TWireBytes& item = items[next++];
    CheckItemSize(item, size, "parameter");
    return item;
  };
  for (std::uint16_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
    const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
    const bool blob = field.DataType == dtBLOB;
    const TWireBytes& item = take(blob ? kBlobParamSize : 1u + field.DataSize);
    param.Values.insert(param.Values.end(), item.begin(), item.end());
    if (!blob) continue;
    std::int32_t length = 0;
    std::memcpy(&length, item.data() + 1, sizeof length);
    if (item[0] == 0) length = 0;
    if (length < 0 || length > kMaxBlockBytes) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    param.BlobData.push_back(std::move(take(static_cast<std::size_t>(length))));
  }
  for (const auto& data : param.BlobData) param.BlobSpans.emplace_back(data);
  return param;
}

void ChangeRecordBlock(THandlerContext& context, bool add) {
  auto request = UnpackMessage<TChangeBlockRequest>(context.Items());
  TCursorServices& cursor = ReadOpenCursor(context, request.Cursor);
  context.RequireRight(cursor.DataDirectory(), add ? TDatabaseRight::drInsert : TDatabaseRight::drUpdate);
  CheckItemSize(request.Record, static_cast<std::size_t>(cursor.Layout().RecordSize()), "record");
  CheckItemSize(request.Bookmark, static_cast<std::size_t>(cursor.BookmarkSize()), "bookmark");
  const TParamRecord param = MatchParamRecord(cursor, request.Parameters.Items);
  TChangeBlockReply reply;
  if (add) {
    cursor.AddRecordBlock(reply.Changed, param.Values.data(), param.BlobSpans, request.Record.data(),
                          request.Bookmark.data());
  } else {
    cursor.UpdateRecordBlock(reply.Changed, param.Values.data(), param.BlobSpans, request.Record.data(),
                             request.Bookmark.data());
  }
  reply.State = CursorInfoOf(cursor);
  reply.Record = std::move(request.Record);
  reply.Bookmark = std::move(request.Bookmark);
  PackMessage(context.Reply(), reply);
}

void DeleteRecordBlock(THandlerContext& context) {
  auto request = UnpackMessage<TRecordBlockRequest>(context.Items());
  TCursorServices& cursor = ReadOpenCursor(context, request.Cursor);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  TSentBlock sent = ReadSentBlock(context, request);
  TDeleteBlockReply reply;
  cursor.DeleteRecordBlock(request.Count, reply.Deleted, sent.Block.Records.data(), sent.Block.Bookmarks.data());
  reply.State = CursorInfoOf(cursor);
  reply.Records = std::move(sent.Block.Records);
  PackMessage(context.Reply(), reply);
}

}  // namespace

void RegisterBlockHandlers(TDataHandlers& handlers) {
  const auto read = [](TBlockRead kind) {
    return [kind](THandlerContext& context) { ReadBlock(context, kind); };
  };
  handlers.Register(REQUEST_READNEXTRECORDBLOCK, read(TBlockRead::kNext));
  handlers.Register(REQUEST_READPRIORRECORDBLOCK, read(TBlockRead::kPrior));
  handlers.Register(REQUEST_READFIRSTRECORDBLOCK, read(TBlockRead::kFirst));
  handlers.Register(REQUEST_READLASTRECORDBLOCK, read(TBlockRead::kLast));
  handlers.Register(REQUEST_READABSOLUTERECORDBLOCK, read(TBlockRead::kAbsolute));
  handlers.Register(REQUEST_READBOOKMARKRECORDBLOCK, read(TBlockRead::kBookmark));
  handlers.Register(REQUEST_REFRESHRECORDBLOCK, RefreshRecordBlock);
  handlers.Register(REQUEST_ADDRECORDBLOCK, [](THandlerContext& context) { ChangeRecordBlock(context, true); });
  handlers.Register(REQUEST_UPDATERECORDBLOCK, [](THandlerContext& context) { ChangeRecordBlock(context, false); });
  handlers.Register(REQUEST_DELETERECORDBLOCK, DeleteRecordBlock);
}

}  // namespace vedrix
