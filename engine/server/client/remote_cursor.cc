// The remote cursor: creation, open and close, the cursor state of the
// replies, index choice, navigation with read-ahead, search, ranges and
// bookmarks.
#include "engine/server/client/remote_cursor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/data_file.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_services.h"
#include "engine/core/index_file.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_cached_updates.h"
#include "engine/cursor/index_matching.h"
#include "engine/expr/pack.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/server/wire/open_messages.h"
#include "engine/server/wire/wire_format.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

// Locate names at most this many fields (the 256-byte field-number item).
constexpr std::uint16_t kMaxLocateFields = 128;

// Reads an item of exactly `size` bytes; any other length is a damaged reply.
void UnpackExact(TMessageReader& reply, void* destination, std::size_t size, const char* what) {
  const std::span<const std::uint8_t> item = reply.UnpackRaw();
  // The length is checked before the copy because the item's size comes from the server while the
  // destination is sized by this side; a longer item would otherwise run past the destination.
  if (item.size() != size) RaiseFramingError(what);
  if (size > 0) std::memcpy(destination, item.data(), size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

TRemoteDataCursor::TRemoteDataCursor(TRemoteDataDirectory& Owner)
    : TDataCursor(Owner), transport_(Owner.Transport()) {
  // The request goes straight out, so constructing a cursor needs a working connection. The handle
  // in the reply names the server cursor in the later requests, up to the REQUEST_FREECURSOR the
  // destructor sends.
  TRemoteRequest request = NewRequest(REQUEST_CREATECURSOR);
  PackMessage(request.Items(), TDirectoryRequest{Owner.RemoteID});
  remote_id_ = UnpackMessage<TCreateCursorReply>(request.Run()).Cursor;
}

// The reply is one stream and must be read in the order the server wrote it: the table description
// (unless the directory already has it), the cursor state, the index position byte, and for a live
// result with chosen columns the column list.
TRemoteDataCursor::TRemoteDataCursor(TRemoteDataDirectory& Owner, const TResultSetInfo& Info, bool LiveResult,
                                     bool SelectAllColumns, TMessageReader& Reply)
    : TDataCursor(Owner), transport_(Owner.Transport()), remote_id_(Info.CursorHandle) {
  owns_server_cursor_ = false;
  FTableName = Info.TableName;
  FExclusive = Info.Exclusive;
  FTemporary = Info.Temporary;
  FResultSet = Info.ResultSet;
  FSourceTable = Info.SourceTable;
  // Both are declared outside the try block so that the handler can tell what has been taken so
  // far and give back just that.
  TTableDefinitionValue* table = nullptr;
  bool shared = false;
  try {
    if (LiveResult) {
      // The server sends the description only with its first open of the
      // table for this client, which is when this directory has none.
      table = Owner.AcquireRemoteTable(FTableName);
      // Set before the table is known to exist. If unpacking the description throws, table is
      // still null and the handler has nothing to release.
      shared = true;
      if (table == nullptr) table = Owner.AddRemoteTable(FTableName, UnpackTableInfo(Reply));
    } else {
      result_table_ = std::make_unique<TTableDefinitionValue>(UnpackTableInfo(Reply));
      table = result_table_.get();
    }
    // The definition comes first because the index, layout and field calls below all read the
    // table through it.
    UseDefinition(table);
    FIsOpen = true;
    layout_.SetLocaleID(table->LocaleID());
    FCharMap = &DataSession().Services().LocaleList().GetLocaleCharMap(layout_.LocaleID());
    layout_.SetRecordSize(static_cast<std::uint16_t>(table->RecordSize()));
    LoadFieldDefinitions();
    // The result stands on the index its order needs, which the byte after
    // the state names: read the state with room for the longest bookmark,
    // then check it against the named index.
    UseIndex(kPhysicalOrder);
    // The loop covers slots 0 to IndexCount inclusive. With keys of 9 and 21 bytes, and 4 bytes
    // for physical order, longest ends at 21, and the state is read with that limit.
    std::size_t longest = static_cast<std::size_t>(BookmarkSize());
    for (std::uint8_t i = 0; i <= table->IndexCount(); ++i) {
      UseIndex(i);
      longest = std::max(longest, static_cast<std::size_t>(BookmarkSize()));
    }
    const TCursorInfo info = UnpackCursorInfo(Reply, longest);
    const std::uint8_t position = UnpackMessage<TIndexPositionItem>(Reply).Position;
    if (position != kPhysicalOrder && position > table->IndexCount()) RaiseFramingError("index position");
    // The position has been checked against the index count by now, so it names a slot of the
    // definition or the physical order. BookmarkSize() on the next line then answers for the named
    // index.
    UseIndex(position);
    if (static_cast<std::int32_t>(info.Bookmark.size()) != BookmarkSize()) RaiseFramingError("bookmark");
    // The state is taken after the bookmark has passed its size check, so state_ does not hold a
    // bookmark of another index's length.
    TakeState(info);
    if (LiveResult && !SelectAllColumns) {
      // The columns of the live result: stored fields of the table, and
      // expression fields with their trees.
      const auto columns = UnpackMessage<TResultColumns>(Reply);
      std::vector<TFieldDefinition> fields;
      // Reserving up front keeps the elements from being moved while the loop holds a reference to
      // the newest one.
      fields.reserve(columns.Items.size());
      for (const TResultColumn& column : columns.Items) {
        TFieldDefinition& field = fields.emplace_back(column.Definition);
        if (!field.ExpressionField) continue;
        TExpTokenPtr tree;
        UnpackExpTokenTree(column.Tree.data(), column.Tree.size(), tree);
        // The field holds a bare pointer to the tree, whose ownership passes to result_trees_ on
        // the next line. The trees must therefore live at least as long as the layout uses these
        // fields.
        field.ExpressionTokens = tree.get();
        result_trees_.push_back(std::move(tree));
      }
      layout_.SetFieldMapping(fields);
    }
    // Sized after the field mapping is set, since the mapping can change the record size that the
    // layout reports.
    current_record_.assign(layout_.RecordSize(), 0);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the work of a close is done
    // here by hand. The definition is detached before the table is released or freed, so that the
    // shared code is not left with a pointer to it.
    FIsOpen = false;
    UseDefinition(nullptr);
    if (shared && table != nullptr) Owner.ReleaseRemoteTable(table);
    result_table_.reset();
    FreeFieldDefinitions();
    throw;
  }
}

// Executing the statement again gives a new result set, so records read ahead from the earlier one
// are dropped first. The record copy is marked with number 0 because it no longer belongs to a
// known position.
void TRemoteDataCursor::TakeExecutedState(TMessageReader& Reply) {
  DropReadAhead();
  UnpackState(Reply);
  current_record_number_ = 0;
}

// The close and the free have separate try blocks: an error in the close must not keep the server
// from hearing of the free, and no exception may leave a destructor.
TRemoteDataCursor::~TRemoteDataCursor() {
  try {
    CloseCursor(true);
  } catch (...) {
  }
  if (!owns_server_cursor_) return;
  try {
    TRemoteRequest request = NewRequest(REQUEST_FREECURSOR);
    PackMessage(request.Items(), TCursorRequest{remote_id_});
    request.Run();
  } catch (...) {
    // The server frees the cursor with the session.
  }
}

// The downcast rests on the constructors, which both take a TRemoteDataDirectory as the owner.
TRemoteDataDirectory& TRemoteDataCursor::RemoteDirectory() const {
  return static_cast<TRemoteDataDirectory&>(*FDataDirectory);
}

void TRemoteDataCursor::Reset() {
  try {
    CloseCursor(true);
  } catch (...) {
  }
}

void TRemoteDataCursor::CheckOpen() const {
  if (!FIsOpen) RaiseError(VEDRIX_NOCURRREC);
}

void TRemoteDataCursor::RaiseNotAvailable(const char* What) const {
  RaiseError(VEDRIX_REMOTEINVREQUEST,
             {.RemoteName = transport_.GetRemoteLocation(),
              .Message = std::string(What) + " is not available on a cursor of a remote session"});
}

TTableDefinitionValue TRemoteDataCursor::UnpackTableInfo(TMessageReader& Reply) {
  // The layout of the description depends on the version of the server, so the remote version is
  // passed to the reader.
  const auto info = UnpackMessage<TTableInfoItems>(Reply, transport_.RemoteVersion());
  // Every record buffer of the table holds at least the record prefix
  // (number, RecordID, hash), which the record code reads and writes
  // unchecked.
  if (info.Header.RecordLength < kRecordPrefixSize) RaiseFramingError("record length");
  // The fields are checked before they are assigned to the table, so a refused description raises
  // while no table has been built from it.
  CheckReceivedFields(info.Fields);
  TTableDefinitionValue table;
  table.AssignFieldDefinitions(info.Fields);
  table.AssignDataHeader(info.Header);
  table.SetIndexCount(info.IndexHeader.IndexCount);
  for (std::size_t i = 0; i < info.Indexes.size(); ++i) {
    table.SetIndexDefinition(static_cast<std::uint8_t>(i), info.Indexes[i]);
  }
  table.SetIndexDefinition(kTextIndexSlot, info.TextIndex);
  // The server can turn the read-only flag on here but not off: a caller who asked for read-only
  // keeps it on a writable table. The table itself gets the server's flag alone, so one cursor's
  // request does not spread to the others.
  FReadOnly = FReadOnly || info.ReadOnly;
  FMarkedReadOnly = info.MarkedReadOnly;
  // Later cursors of this client share the description and its flag.
  table.SetReadOnly(info.ReadOnly);
  return table;
}

void TRemoteDataCursor::CheckReceivedFields(std::span<const TFieldDefinition> Fields) const {
  // What a table's own field definitions could never hold (the reply's
  // reader bounds the field count).
  const auto blob_fields =
      std::count_if(Fields.begin(), Fields.end(), [](const TFieldDefinition& d) { return d.DataType == dtBLOB; });
  // The number of BLOB fields is tested before the record length, so a definition that breaks both
  // limits raises VEDRIX_BLOBLIMIT.
  if (blob_fields > kMaxBlobFieldCount) RaiseError(VEDRIX_BLOBLIMIT);
  if (CalcRecordLength(Fields) > kMaxRecordLength) RaiseError(VEDRIX_RECTOOBIG);
}

// Both parameters are ignored, and opening an open cursor does nothing. Otherwise the request is
// sent, the table's description is shared or read, and only then is the state unpacked, as its
// bookmark is measured by the definition's index.
void TRemoteDataCursor::OpenCursor(bool /*NoRemoteCall*/, bool /*InitializeOnly*/) {
  if (FIsOpen) return;
  FreeFieldDefinitions();
  FIndexPos = kNoIndexChosen;
  FIndex = TCursorIndexDescription{};
  TRemoteDataDirectory& directory = RemoteDirectory();
  // The caller's setting is saved before a read-only table can raise FReadOnly. CloseCursor and
  // the handler below put it back, so the next open sends what the caller asked for and not what
  // the last table forced.
  requested_read_only_ = FReadOnly;
  TRemoteRequest request = NewRequest(REQUEST_OPENCURSOR);
  PackMessage(request.Items(), TOpenCursorRequest{remote_id_, FTableName, FExclusive, FReadOnly});
  // The open may send a log notice (an index file rebuilt) before its reply.
  TMessageReader& reply = RunAnswering(request);
  // The description comes with the first open of the table through this
  // directory; later opens share the one the directory keeps.
  TTableDefinitionValue* table = directory.AcquireRemoteTable(FTableName);
  // The directory's description is acquired after the request has run, so a refused open has no
  // share to give back. From here on a failure must release it, which is the handler's task.
  try {
    if (table == nullptr) {
      table = directory.AddRemoteTable(FTableName, UnpackTableInfo(reply));
    } else if (table->ReadOnly()) {
      // A shared description brings no table information in this reply, so the read-only mark is
      // taken from the flag that the first open stored in it.
      FReadOnly = true;
    }
    // Attached before anything else, since the locale, the record size, the fields and the index
    // are all looked up through the definition.
    UseDefinition(table);
    FIsOpen = true;
    layout_.SetLocaleID(table->LocaleID());
    FCharMap = &DataSession().Services().LocaleList().GetLocaleCharMap(layout_.LocaleID());
    layout_.SetRecordSize(static_cast<std::uint16_t>(table->RecordSize()));
    LoadFieldDefinitions();
    // The state's bookmark belongs to the index the open chose, which the
    // byte after the state names: read the state with the primary index's
    // size first and check it against the named index.
    UseIndex(0);
    UnpackState(reply);
    const std::uint8_t position = UnpackMessage<TIndexPositionItem>(reply).Position;
    if (position != FIndexPos) {
      UseIndex(position);
      if (static_cast<std::int32_t>(state_.Bookmark.size()) != BookmarkSize()) RaiseFramingError("bookmark");
    }
    // A zeroed buffer of the full record size, so that CurrentRecord() has the right length before
    // the first read.
    current_record_.assign(layout_.RecordSize(), 0);
  } catch (...) {
    // The handler undoes the open on this side: the definition is detached before its share goes
    // back to the directory, and the read-only flags return to what they were, as UnpackTableInfo
    // may have changed them.
    FIsOpen = false;
    UseDefinition(nullptr);
    FReadOnly = requested_read_only_;
    FMarkedReadOnly = false;
    directory.ReleaseRemoteTable(table);
    FreeFieldDefinitions();
    throw;
  }
}

void TRemoteDataCursor::CloseCursor(bool /*FreeIfTemporary*/) {
  // Reset and the destructor both call this without asking whether the cursor is open, so a second
  // close has to end here without a request.
  if (!FIsOpen) return;
  CloseCachedUpdates();
  DropReadAhead();
  DropBlobCopies();
  filters_.clear();
  FIsOpen = false;
  // The pointer is kept in a local because UseDefinition(nullptr) clears definition_, and the
  // release further down still needs it.
  TTableDefinitionValue* table = definition_;
  UseDefinition(nullptr);
  FreeFieldDefinitions();
  FIndexPos = kNoIndexChosen;
  FIndex = TCursorIndexDescription{};
  state_ = {};
  range_in_effect_ = false;
  table_locked_ = false;
  locked_records_.clear();
  // The cursor of a statement's result did not go through OpenCursor, so requested_read_only_
  // holds nothing that the caller asked for and the flags are left alone.
  if (owns_server_cursor_) {
    FReadOnly = requested_read_only_;
    FMarkedReadOnly = false;
  }
  // A canned result owns its description, which the directory does not know, so it is freed here
  // and nothing is released. The definition was detached above, so no member still points to it.
  if (result_table_ != nullptr) {
    result_table_.reset();
    return;
  }
  // The share goes back before the request is sent, so the directory's count stays right even when
  // the server cannot be reached.
  RemoteDirectory().ReleaseRemoteTable(table);
  if (!owns_server_cursor_) return;
  // The cursor is closed on this side already; a close the server does not
  // hear of (the connection is gone) changes nothing for the caller, as the
  // server frees the cursor with the session.
  try {
    TRemoteRequest request = NewRequest(REQUEST_CLOSECURSOR);
    PackMessage(request.Items(), TCursorRequest{remote_id_});
    request.Run();
  } catch (...) {
  }
}

// There is no open check: the request carries the table name beside the handle. Header is
// overwritten once the whole reply has been unpacked, so a failure leaves the caller's value as it
// was.
std::string TRemoteDataCursor::GetDataHeader(TDataHeader& Header) {
  TRemoteRequest request = NewRequest(REQUEST_GETDATAHEADER);
  PackMessage(request.Items(), TDataHeaderRequest{remote_id_, FTableName});
  auto reply = UnpackMessage<TDataHeaderReply>(request.Run());
  Header = reply.Header;
  return std::move(reply.Password);
}

std::int64_t TRemoteDataCursor::TableSize() {
  // A closed cursor answers 0 without a request, where most other operations raise through
  // CheckOpen.
  if (!FIsOpen) return 0;
  TRemoteRequest request = NewRequest(REQUEST_TABLESIZE);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  return UnpackMessage<TTableSizeReply>(request.Run()).Size;
}

// ---------------------------------------------------------------------------
// State

TPositionPrefix TRemoteDataCursor::PositionPrefix() const {
  return TPositionPrefix{remote_id_, state_.Bookmark, state_.Bof, state_.Eof};
}

void TRemoteDataCursor::PackPosition(TMessageWriter& Items) const { PackMessage(Items, PositionPrefix()); }

// The expected size comes from the index in use, so a caller whose request changes the index must
// call UseIndex first. With an 18-byte key, a bookmark of 18 bytes is accepted and one of 4 raises
// a framing error.
void TRemoteDataCursor::UnpackState(TMessageReader& Reply) {
  TCursorInfo info = UnpackCursorInfo(Reply, static_cast<std::size_t>(BookmarkSize()));
  if (static_cast<std::int32_t>(info.Bookmark.size()) != BookmarkSize()) RaiseFramingError("bookmark");
  TakeState(info);
}

// The flags exist twice, in state_ for the requests and in FBOF and FEOF for the shared cursor
// code. Setting them together here keeps the two in step.
void TRemoteDataCursor::TakeState(const TCursorInfo& Info) {
  state_ = Info;
  FBOF = Info.Bof;
  FEOF = Info.Eof;
  TakeHeaderCounters(Info);
}

void TRemoteDataCursor::TakeHeaderCounters(const TCursorInfo& Info) {
  // The table's header counters as the server saw them, so that
  // LastAutoIncID, PhysicalRecordsUsed and LastUpdated answer as locally.
  if (definition_ == nullptr) return;
  const TDataHeader& header = definition_->DataHeader();
  // A LastUpdated of 0 in the state means that no time was sent. The difference computed here is
  // then meaningless, and both uses below test for 0 before relying on it.
  const double last_updated = Info.LastUpdated - kLastUpdatedDelta;
  // NextEndingRecord stands one past the records used: with 41 used, the header must hold 42. When
  // all the counters agree, the header is left untouched.
  if (header.NextEndingRecord == Info.PhysicalRecordsUsed + 1 && header.LastAutoIncID == Info.LastAutoIncValue &&
      (Info.LastUpdated == 0 || header.LastUpdated == last_updated)) {
    return;
  }
  // The change is made on a copy and assigned as a whole. The definition may be shared through the
  // directory, so other cursors on the table see the new counters too.
  TDataHeader changed = header;
  changed.NextEndingRecord = Info.PhysicalRecordsUsed + 1;
  changed.LastAutoIncID = Info.LastAutoIncValue;
  if (Info.LastUpdated != 0) changed.LastUpdated = last_updated;
  definition_->AssignDataHeader(changed);
}

void TRemoteDataCursor::UnpackRecord(TMessageReader& Reply, std::uint8_t* Record) const {
  UnpackExact(Reply, Record, layout_.RecordSize(), "record");
}

// The comparer is built from the definition for one index, so it must change together with the
// index position; setting the position alone would compare keys by the wrong fields. Other than
// for physical order, a definition must be attached.
void TRemoteDataCursor::UseIndex(std::uint8_t Position) {
  InternalSetIndexPos(Position);
  comparer_ = Position == kPhysicalOrder ? TKeyComparer() : TKeyComparer(*FDefinition, Position);
}

void TRemoteDataCursor::PositionRequest(TRequestCode Code) {
  CheckOpen();
  // Dropping the read-ahead clears local counts and does not touch state_, so the position packed
  // below is that of the record last handed to the caller, not that of the last one fetched.
  DropReadAhead();
  TRemoteRequest request = NewRequest(Code);
  PackPosition(request.Items());
  UnpackState(RunAnswering(request));
}

// ---------------------------------------------------------------------------
// Index choice

bool TRemoteDataCursor::IndexExists(const std::string& NewName) {
  if (FDefinition == nullptr) return false;
  // The bound is inclusive because slot 0 is the primary index and IndexCount does not count it:
  // with an IndexCount of 2, slots 0, 1 and 2 are searched. Names are compared in upper case, so
  // case does not matter.
  for (std::uint8_t i = 0; i <= FDefinition->IndexCount(); ++i) {
    if (AnsiUpperText(FDefinition->IndexDefinition(i).IndexName) == AnsiUpperText(NewName)) return true;
  }
  return false;
}

std::uint8_t TRemoteDataCursor::IndexCount() const { return FDefinition != nullptr ? FDefinition->IndexCount() : 0; }

bool TRemoteDataCursor::AutoPrimaryIndex() const {
  return FDefinition != nullptr && FDefinition->AutoPrimaryIndex();
}

void TRemoteDataCursor::SetIndexName(const std::string& Name) {
  CheckOpen();
  std::uint8_t position = kNoIndexChosen;
  // The second condition ends the search at the first match, and kNoIndexChosen doubles as the
  // mark for not found.
  for (std::uint8_t i = 0; i <= FDefinition->IndexCount() && position == kNoIndexChosen; ++i) {
    if (AnsiUpperText(FDefinition->IndexDefinition(i).IndexName) == AnsiUpperText(Name)) position = i;
  }
  if (position == kNoIndexChosen) RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = Name});
  // Choosing the index already in use sends nothing, and so keeps the range and the records read
  // ahead.
  if (position == FIndexPos) return;
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETINDEXNAME);
  // The prefix still carries the old index's bookmark, so it is packed before UseIndex changes the
  // cursor over.
  PackMessage(request.Items(), TSetIndexNameRequest{PositionPrefix(), Name, std::nullopt});
  TMessageReader& reply = RunAnswering(request);
  // The switch waits for the reply, so a refused request leaves the old index in place. It must
  // come before UnpackState, which measures the new bookmark by the index in use.
  UseIndex(position);
  range_in_effect_ = false;  // the server dropped the range with the index
  UnpackState(reply);
}

void TRemoteDataCursor::SetIndexPos(std::uint8_t Position) {
  CheckOpen();
  if (Position == FIndexPos) return;
  if (Position == kPhysicalOrder) return SetPhysicalOrder();
  if (Position > FDefinition->IndexCount()) RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(Position)});
  // The choice goes through the name, as the request carries a name and not a number. Physical
  // order was handled above because it has none.
  SetIndexName(FDefinition->IndexDefinition(Position).IndexName);
}

void TRemoteDataCursor::SetFieldMapping(std::span<const TFieldDefinition> Definitions) {
  layout_.SetFieldMapping(Definitions);
  // The record size may differ under the new mapping, so the copy is resized and zeroed; its
  // earlier contents do not survive.
  current_record_.assign(layout_.RecordSize(), 0);
}

std::vector<const TFieldDefinition*> TRemoteDataCursor::StoredFieldDefinitions() const {
  std::vector<const TFieldDefinition*> result;
  if (FDefinition == nullptr) return result;
  const auto stored = FDefinition->FieldDefinitions();
  // The result holds pointers to the description's own definitions, not copies, so they are good
  // only while that description lives.
  result.assign(stored.begin(), stored.end());
  return result;
}

// ---------------------------------------------------------------------------
// Change detection and buffers

bool TRemoteDataCursor::Refresh() {
  if (!FIsOpen) return false;
  // The state is copied before the request replaces it. The whole states are compared, so a change
  // in the counters is reported even when the cursor stays on the same record.
  const TCursorInfo before = state_;
  PositionRequest(REQUEST_REFRESH);
  return !(before == state_);
}

void TRemoteDataCursor::FlushBuffers(const TCursorFlushOptions& Options) {
  if (!FIsOpen) return;
  TRemoteRequest request = NewRequest(REQUEST_FLUSHBUFFERS);
  PackMessage(request.Items(), TFlushBuffersRequest{remote_id_, Options.ForceFlush, Options.AdjustBuffers,
                                                    Options.ForceDataHeader, Options.ForceIndexHeader,
                                                    Options.ForceBlobHeader});
  request.Run();
}

void TRemoteDataCursor::FlushOSBuffers() {
  if (!FIsOpen) return;
  TRemoteRequest request = NewRequest(REQUEST_FLUSHOSBUFFERS);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  request.Run();
}

// ---------------------------------------------------------------------------
// Navigation

void TRemoteDataCursor::SetToBegin() {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTOBEGIN);
  // The request names the cursor alone, without bookmark or flags, since the beginning does not
  // depend on where the cursor stands.
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  TakePositionedReply(UnpackMessage<TPositionedReply>(RunAnswering(request)));
}

void TRemoteDataCursor::SetToEnd() {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTOEND);
  PackMessage(request.Items(), TCursorRequest{remote_id_});
  TakePositionedReply(UnpackMessage<TPositionedReply>(RunAnswering(request)));
}

bool TRemoteDataCursor::SetToRecordNumber(std::int32_t Value) {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTORECNO);
  PackMessage(request.Items(), TSetToRecordNumberRequest{remote_id_, Value, std::nullopt});
  TakePositionedReply(UnpackMessage<TPositionedReply>(RunAnswering(request)));
  // The request is sent for any value, so the cursor may move even when the answer is false. With
  // 0 the server is still asked and its position taken, but the result is false whatever the flags
  // say.
  return Value >= 1 && !FBOF && !FEOF;
}

// RecordBuffer works both ways: its RecordSize bytes travel with the request, and the reply's
// record overwrites them, also when the result is not 0.
std::uint16_t TRemoteDataCursor::GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt) {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_GETCURRECORD);
  PackMessage(request.Items(), TGetCurrentRecordRequest{Prefix(), TWireBytes(RecordBuffer, RecordBuffer + layout_.RecordSize()),
                                                        LockIt});
  const auto reply = UnpackMessage<TRecordRead>(RunAnswering(request));
  TakeState(CheckedState(reply.State));
  CheckItemSize(reply.Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
  std::memcpy(RecordBuffer, reply.Record.data(), reply.Record.size());
  const std::uint16_t result = reply.Result;
  // At a crack the caller's buffer is cleared, but the cursor's own copy
  // stays the record the crack stands on, as locally.
  if (result == 0) KeepCurrentRecord(RecordBuffer, true);
  // Under the pessimistic protocol the server locked the record with the
  // read.
  if (LockIt && result == 0 && !FBOF && !FEOF && !FExclusive && !MarkedReadOnly() &&
      DataSession().LockProtocol() == lpPessimistic) {
    // The number comes from the state taken above, so it names the record the server actually
    // read, even if the cursor had to move.
    locked_records_.insert(state_.PhysicalRecordNumber);
  }
  return result;
}

// The flags and the physical number are read from the cursor, so the reply's state must be taken
// before this call. A copy from the caller, or one made at BOF or EOF, gets number 0 and is
// thereby not tied to a stored record.
void TRemoteDataCursor::KeepCurrentRecord(const std::uint8_t* Record, bool FromServer) {
  current_record_.assign(Record, Record + layout_.RecordSize());
  current_record_number_ = FromServer && !FBOF && !FEOF ? state_.PhysicalRecordNumber : 0;
}

void TRemoteDataCursor::Resynchronise() {
  try {
    // A cursor without a bookmark has no record to return to and is sent to the beginning, like
    // one that stands at BOF.
    if (state_.Bof || state_.Bookmark.empty()) {
      SetToBegin();
    } else if (state_.Eof) {
      SetToEnd();
    } else {
      // SetToBookmark replaces state_ with the reply's state, so it is given a copy that does not
      // live inside the member being replaced.
      const std::vector<std::uint8_t> bookmark = state_.Bookmark;
      SetToBookmark(bookmark.data(), true, true);
    }
  } catch (const EVEDRIXEngineError&) {
    // The reply's own fault is the one reported.
  }
}

std::uint16_t TRemoteDataCursor::GetNextRecord(std::uint8_t* RecordBuffer) {
  // The request code doubles as the direction of the read; next and prior otherwise share one
  // path.
  return ReadRecord(REQUEST_GETNEXTRECORD, RecordBuffer);
}

std::uint16_t TRemoteDataCursor::GetPriorRecord(std::uint8_t* RecordBuffer) {
  return ReadRecord(REQUEST_GETPRIORRECORD, RecordBuffer);
}

// ---------------------------------------------------------------------------
// Keys, search, ranges and bookmarks

void TRemoteDataCursor::GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const {
  // In physical order, or without a definition, KeyBuffer is left as it was. Find and PackRangeEnd
  // hand in zeroed buffers, so they do not depend on it being filled.
  if (IsPhysicalNavigation() || FDefinition == nullptr) return;
  BuildIndexKey(FIndexPos, RecordBuffer, KeyBuffer);
}

int TRemoteDataCursor::CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2, std::int32_t Length) const {
  if (IsPhysicalNavigation()) return std::memcmp(Key1, Key2, 4) < 0 ? -1 : std::memcmp(Key1, Key2, 4) > 0 ? 1 : 0;
  return comparer_.CompareKeys(Key1, Key2, Length);
}

bool TRemoteDataCursor::Find(bool KeyProvided, const std::uint8_t* Buffer, std::int32_t SearchFieldCount,
                             bool IsSoftSeek, std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) {
  CheckOpen();
  // No search values: nothing to find, as on a local cursor (and nothing is
  // read through the null buffer).
  if (Buffer == nullptr) return false;
  if (IsPhysicalNavigation()) RaiseError(VEDRIX_INVALIDINDEXNAME);
  DropReadAhead();
  // The key has the index's full size and starts as zeros. Buffer is read as a finished key of
  // that size when KeyProvided is set, and as a whole record from which the key is built when it
  // is not.
  std::vector<std::uint8_t> key(FIndex.KeySize, 0);
  if (KeyProvided) {
    std::memcpy(key.data(), Buffer, key.size());
  } else {
    GetKeyValues(Buffer, key.data());
  }
  TRemoteRequest request = NewRequest(REQUEST_FIND);
  PackMessage(request.Items(),
              TFindRequest{Prefix(), std::move(key), SearchFieldCount, IsSoftSeek, PartialLength, true});
  return ReadFoundRecord(RunAnswering(request), NewRecordBuffer);
}

bool TRemoteDataCursor::ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) {
  // These cases answer false here, whereas Find would raise for a closed cursor or for physical
  // order.
  if (Buffer == nullptr || IsPhysicalNavigation() || !FIsOpen) return false;
  // The server's find may move on a miss; an exact find that misses leaves
  // the cursor, and the caller's buffer, as they were.
  const TCursorInfo before = state_;
  // The search writes to a buffer of its own, because Find fills its output on a miss as well.
  std::vector<std::uint8_t> found_record(static_cast<std::size_t>(layout_.RecordSize()));
  // An exact match means all key fields, no soft seek and no partial length.
  if (Find(false, Buffer, FIndex.KeyFieldCount, false, 0, found_record.data())) {
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, found_record.data(), found_record.size());
    return true;
  }
  // Only the bookmark and the flags decide whether to go back. A miss that merely brought newer
  // counters costs no second request.
  if (before.Bookmark != state_.Bookmark || before.Bof != state_.Bof || before.Eof != state_.Eof) {
    if (before.Bof) {
      SetToBegin();
    } else if (before.Eof) {
      SetToEnd();
    } else {
      SetToBookmark(before.Bookmark.data(), true, true);
    }
  }
  return false;
}

bool TRemoteDataCursor::Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                               const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                               std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) {
  CheckOpen();
  // The request's field-number item holds at most 128 fields; with none the
  // server's cursor finds nothing, as a local one.
  if (NumberOfFields > kMaxLocateFields) RaiseError(VEDRIX_INTERNALLIMIT);
  DropReadAhead();
  // The array has a fixed 256 bytes and is sent whole, with zeros after the last field. The limit
  // checked above is also what keeps the loop inside it.
  std::array<std::uint8_t, kMaxLocateFields * 2> numbers{};
  for (std::uint16_t i = 0; i < NumberOfFields; ++i) {
    // Each field number takes two bytes, low byte first: field 300 is 0x012C and is stored as
    // 0x2C, 0x01.
    numbers[2u * i] = static_cast<std::uint8_t>(Fields[i] & 0xFF);
    numbers[2u * i + 1] = static_cast<std::uint8_t>(Fields[i] >> 8);
  }
  TRemoteRequest request = NewRequest(REQUEST_LOCATE);
  PackMessage(request.Items(), TLocateRequest{Prefix(), NumberOfFields, TWireBytes(numbers.begin(), numbers.end()),
                                              TWireBytes(RecordBuffer, RecordBuffer + layout_.RecordSize()),
                                              IsCaseInsensitive, LastPartialLength, true});
  return ReadFoundRecord(RunAnswering(request), NewRecordBuffer);
}

bool TRemoteDataCursor::IndexAvailableForFields(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                                                bool IsCaseInsensitive, bool MatchDescending,
                                                std::uint8_t& AvailableIndexPos) {
  CheckOpen();
  // Answered from the description alone, without a request, so the cursor and its read-ahead stay
  // as they are.
  return FindIndexForFields(FDefinition, NumberOfFields, Fields, IsCaseInsensitive, MatchDescending,
                            AvailableIndexPos);
}

bool TRemoteDataCursor::CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                                                bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  return IndexDefinitionsMatch(FDefinition, First, Second, PartialFieldsMatch, DescendingFieldsMatch);
}

void TRemoteDataCursor::PackRangeEnd(const std::uint8_t* Buffer, bool KeysProvided, std::vector<std::uint8_t>& Key) const {
  // A missing buffer leaves that end open: the key stays all zero and its
  // field count says so.
  if (Buffer == nullptr) return;
  // A provided key must hold a full key of the current index, since Key.size() bytes are copied;
  // otherwise Buffer is a whole record.
  if (KeysProvided) {
    std::memcpy(Key.data(), Buffer, Key.size());
  } else {
    GetKeyValues(Buffer, Key.data());
  }
}

void TRemoteDataCursor::SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
                                 const std::uint8_t* EndBuffer, std::int32_t EndFieldCount) {
  CheckOpen();
  // Range ends are keys of the current index, and physical order has no such keys.
  if (IsPhysicalNavigation()) RaiseError(VEDRIX_INVALIDINDEXNAME);
  DropReadAhead();
  std::vector<std::uint8_t> begin(FIndex.KeySize, 0);
  std::vector<std::uint8_t> end(FIndex.KeySize, 0);
  PackRangeEnd(BeginBuffer, KeysProvided, begin);
  PackRangeEnd(EndBuffer, KeysProvided, end);
  TRemoteRequest request = NewRequest(REQUEST_SETRANGE);
  // For a missing buffer the field count passed by the caller is overridden with kOpenRangeEnd, so
  // the server does not take the zeroed key for a real limit.
  PackMessage(request.Items(), TSetRangeRequest{Prefix(), std::move(begin),
                                                BeginBuffer == nullptr ? kOpenRangeEnd : BeginFieldCount,
                                                std::move(end), EndBuffer == nullptr ? kOpenRangeEnd : EndFieldCount});
  TakeState(CheckedState(UnpackMessage<TStateReply>(RunAnswering(request)).State));
  // Set once the reply has been accepted, so a refused range is not reported by RangeInEffect()
  // and an earlier one keeps its mark.
  range_in_effect_ = true;
}

void TRemoteDataCursor::ResetRange() {
  // CloseCursor clears the flag, so a closed cursor returns here and does not reach the open check
  // in PositionRequest. The flag is cleared after the request, and a failed reset still counts as
  // a range in effect.
  if (!range_in_effect_) return;
  PositionRequest(REQUEST_RESETRANGE);
  range_in_effect_ = false;
}

std::int32_t TRemoteDataCursor::BookmarkSize() const {
  // Without an index key a bookmark is a 4-byte integer, which CompareBookmarks decodes. With one
  // it is the key itself, so its size changes with the index, and the bookmarks of one index
  // cannot be used under another.
  if (IsPhysicalNavigation() || FIndex.KeySize == 0) return 4;
  return FIndex.KeySize;
}

void TRemoteDataCursor::GetBookmark(std::uint8_t* BookmarkBuffer) const {
  const std::size_t size = static_cast<std::size_t>(BookmarkSize());
  // The sizes differ when no state has been taken, as on a closed cursor. The caller then gets
  // zeros instead of bytes left over in its buffer.
  if (state_.Bookmark.size() == size) {
    std::memcpy(BookmarkBuffer, state_.Bookmark.data(), size);
  } else {
    std::memset(BookmarkBuffer, 0, size);
  }
}

int TRemoteDataCursor::CompareBookmarks(const std::uint8_t* FirstBuffer, const std::uint8_t* SecondBuffer) const {
  if (IsPhysicalNavigation() || FIndex.KeySize == 0) {
    const std::int32_t a = DecodeInt32(FirstBuffer);
    const std::int32_t b = DecodeInt32(SecondBuffer);
    // The numbers are compared and not subtracted, because the difference of two 32-bit values can
    // overflow and give the wrong sign.
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return comparer_.CompareKeys(FirstBuffer, SecondBuffer, FIndex.KeySize);
}

bool TRemoteDataCursor::SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet,
                                      bool SuppressChangeDetection) {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTOBOOKMARK);
  PackMessage(request.Items(),
              TSetToBookmarkRequest{remote_id_, TWireBytes(BookmarkBuffer, BookmarkBuffer + BookmarkSize()), NearSet,
                                    SuppressChangeDetection});
  auto reply = UnpackMessage<TSetToBookmarkReply>(RunAnswering(request));
  // The state and the record are repacked so that this reply passes through the same checks as the
  // other positioning replies. Found is not moved from and can still be read afterwards.
  TakePositionedReply(TPositionedReply{std::move(reply.State), std::move(reply.Record)});
  // The position is taken over whether or not the bookmark was found, so on false the cursor may
  // stand elsewhere than before.
  return reply.Found;
}

TMessageReader& TRemoteDataCursor::RunAnswering(TRemoteRequest& Request) {
  // The handler lets the server put questions to this cursor, such as a callback filter, before it
  // sends the reply. A request started with a plain Run has no such handler.
  return Request.Run([this](std::uint16_t type, TMessageReader& r) { return AnswerCallback(type, r); });
}

bool TRemoteDataCursor::ReadFoundRecord(TMessageReader& Reply, std::uint8_t* NewRecordBuffer) {
  auto reply = UnpackMessage<TSearchReply>(Reply);
  TakeState(CheckedState(reply.State));
  // A record is required even for a miss, and its size is checked before any byte is copied to the
  // caller.
  if (!reply.Record) RaiseFramingError("record");
  CheckItemSize(*reply.Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
  // The cursor's own current record follows from servers that send it (a
  // miss leaves it where it stood); older servers send the found one only.
  if (reply.Positioned) {
    CheckItemSize(*reply.Positioned, static_cast<std::size_t>(layout_.RecordSize()), "record");
    // The kept copy and the record returned to the caller can differ: after a miss the cursor
    // keeps the record it stands on, while NewRecordBuffer gets the one the search sent.
    KeepCurrentRecord(reply.Positioned->data(), true);
  } else {
    KeepCurrentRecord(reply.Record->data(), true);
  }
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, reply.Record->data(), layout_.RecordSize());
  return reply.Found;
}

TPositionPrefix TRemoteDataCursor::Prefix() const {
  return TPositionPrefix{remote_id_, state_.Bookmark, state_.Bof, state_.Eof};
}

const TCursorInfo& TRemoteDataCursor::CheckedState(const TCursorInfo& Info) const {
  // Checked before the state is taken, so a bookmark of the wrong size raises while state_ still
  // holds the last good position. The same reference is returned so that the call can wrap the
  // argument of TakeState.
  if (static_cast<std::int32_t>(Info.Bookmark.size()) != BookmarkSize()) RaiseFramingError("bookmark");
  return Info;
}

void TRemoteDataCursor::TakePositionedReply(const TPositionedReply& Reply) {
  // The state comes first because KeepCurrentRecord ties the record to the physical number and
  // flags that TakeState has just set.
  TakeState(CheckedState(Reply.State));
  // A server that sends only the state leaves the copy as it was.
  if (!Reply.Record) return;
  CheckItemSize(*Reply.Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
  KeepCurrentRecord(Reply.Record->data(), true);
}

}  // namespace vedrix
