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

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/data_handlers.h"

namespace vedrix {
namespace {

// Parameter bytes of a BLOB field: has-value byte, length, unused Int32.
constexpr std::size_t kBlobParamSize = 9;

enum class TBlockRead { kNext, kPrior, kFirst, kLast, kAbsolute, kBookmark };

// The cursor of the request; a cursor without an open table has no record
// or bookmark size to size a block with and is refused before anything is
// allocated or read.
TCursorServices& ReadOpenCursor(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  if (!cursor.IsOpen()) GetEngineBase().RaiseError(VEDRIX_NOCURRREC);
  return cursor;
}

// The buffers of N records and their bookmarks, refused beyond the limit of
// one reply.
struct TRecordBlock {
  TRecordBlock(TCursorServices& cursor, std::int32_t count)
      : RecordSize(cursor.RecordSize()), BookmarkSize(static_cast<std::size_t>(cursor.BookmarkSize())) {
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

void ReadBlock(THandlerContext& context, TBlockRead kind) {
  TCursorServices& cursor = ReadOpenCursor(context);
  std::int32_t offset = 0;
  std::vector<std::uint8_t> bookmark;
  bool reset_position = false;
  if (kind == TBlockRead::kAbsolute || kind == TBlockRead::kBookmark) offset = context.Items().UnpackInt32();
  // The cursor moves by offset - 1 from the bookmark: that must stay
  // within 32 bits.
  if (kind == TBlockRead::kBookmark && offset == std::numeric_limits<std::int32_t>::min()) {
    GetEngineBase().RaiseError(VEDRIX_OUTOFRANGE, {.Message = "record block offset out of range"});
  }
  if (kind == TBlockRead::kBookmark) {
    bookmark = context.ReadBookmark(cursor);
    reset_position = context.Items().UnpackBoolean();
  }
  std::int32_t count = context.ReadCount(kMaxBlockRecords);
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
      result = cursor.ReadAbsoluteRecordBlock(offset, count, block.Records.data(), block.Bookmarks.data());
      break;
    case TBlockRead::kBookmark:
      result = cursor.ReadBookmarkRecordBlock(offset, bookmark.data(), reset_position, count, block.Records.data(),
                                              block.Bookmarks.data());
      break;
  }
  const auto filled = static_cast<std::size_t>(count);
  context.Reply().PackWord(result);
  context.PackCursorInfo(cursor);
  context.Reply().PackInt32(count);
  context.Reply().Pack(block.Records.data(), filled * block.RecordSize);
  context.Reply().Pack(block.Bookmarks.data(), filled * block.BookmarkSize);
}

// N records and N bookmarks, each group as one item of exactly that size.
TRecordBlock ReadSentBlock(THandlerContext& context, TCursorServices& cursor, std::int32_t count) {
  TRecordBlock block(cursor, count);
  const std::vector<std::uint8_t> records = context.ReadBlock(block.Records.size());
  const std::vector<std::uint8_t> bookmarks = context.ReadBlock(block.Bookmarks.size());
  block.Records = records;
  block.Bookmarks = bookmarks;
  return block;
}

void RefreshRecordBlock(THandlerContext& context) {
  TCursorServices& cursor = ReadOpenCursor(context);
  const std::int32_t count = context.ReadCount(kMaxBlockRecords);
  TRecordBlock block = ReadSentBlock(context, cursor, count);
  cursor.RefreshRecordBlock(count, block.Records.data(), block.Bookmarks.data());
  context.PackCursorInfo(cursor);
  context.Reply().Pack(block.Records.data(), block.Records.size());
  context.Reply().Pack(block.Bookmarks.data(), block.Bookmarks.size());
}

// The parameter record: one item per logical field of exactly its size
// (9 bytes for a BLOB field, followed by an item with the BLOB's bytes of
// the length the field's item gives).
struct TParamRecord {
  std::vector<std::uint8_t> Values;
  std::vector<std::vector<std::uint8_t>> BlobData;
  std::vector<std::span<const std::uint8_t>> BlobSpans;
};

TParamRecord ReadParamRecord(THandlerContext& context, TCursorServices& cursor) {
  TParamRecord param;
  for (std::uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
    const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(pos);
    const bool blob = field.DataType == dtBLOB;
    const std::vector<std::uint8_t> item = context.ReadBlock(blob ? kBlobParamSize : 1u + field.DataSize);
    param.Values.insert(param.Values.end(), item.begin(), item.end());
    if (!blob) continue;
    std::int32_t length = 0;
    std::memcpy(&length, item.data() + 1, sizeof length);
    if (item[0] == 0) length = 0;
    if (length < 0 || length > kMaxBlockBytes) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    param.BlobData.push_back(context.ReadBlock(static_cast<std::size_t>(length)));
  }
  for (const auto& data : param.BlobData) param.BlobSpans.emplace_back(data);
  return param;
}

void ChangeRecordBlock(THandlerContext& context, bool add) {
  TCursorServices& cursor = ReadOpenCursor(context);
  context.RequireRight(cursor.DataDirectory(), add ? TDatabaseRight::drInsert : TDatabaseRight::drUpdate);
  std::vector<std::uint8_t> record = context.ReadRecord(cursor);
  std::vector<std::uint8_t> bookmark = context.ReadBookmark(cursor);
  const TParamRecord param = ReadParamRecord(context, cursor);
  std::int32_t changed = 0;
  if (add) {
    cursor.AddRecordBlock(changed, param.Values.data(), param.BlobSpans, record.data(), bookmark.data());
  } else {
    cursor.UpdateRecordBlock(changed, param.Values.data(), param.BlobSpans, record.data(), bookmark.data());
  }
  context.PackCursorInfo(cursor);
  context.Reply().PackInt32(changed);
  context.Reply().Pack(record.data(), record.size());
  context.Reply().Pack(bookmark.data(), bookmark.size());
}

void DeleteRecordBlock(THandlerContext& context) {
  TCursorServices& cursor = ReadOpenCursor(context);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  const std::int32_t count = context.ReadCount(kMaxBlockRecords);
  TRecordBlock block = ReadSentBlock(context, cursor, count);
  std::int32_t deleted = 0;
  cursor.DeleteRecordBlock(count, deleted, block.Records.data(), block.Bookmarks.data());
  context.PackCursorInfo(cursor);
  context.Reply().PackInt32(deleted);
  context.Reply().Pack(block.Records.data(), block.Records.size());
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
