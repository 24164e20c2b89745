// TRemoteDataCursor: the read-path operations that need more than one
// request or a request of their own: next and prior reads in blocks read
// ahead or streamed, positioning on a physical record for a change,
// re-binding a filter's parameters, and rating an expression against the
// server's indexes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/filter_state.h"
#include "engine/expr/pack.h"
#include "engine/cursor/filter_expression.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/filter_messages.h"
#include "engine/server/wire/wire_blocks.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// Records a stream of blocks may run ahead of the reads it serves.
constexpr std::int32_t kStreamAheadRecords = 4096;

TPackedTree PackedTree(const TExpToken& tree) {
  TPackedTree packed;
  PackExpTokenTree(const_cast<TExpToken*>(&tree), packed.Bytes);  // packing only reads the tree
  return packed;
}

TOptimizeLevel CheckedLevel(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(olFull)) RaiseFramingError("optimisation level");
  return static_cast<TOptimizeLevel>(value);
}

}  // namespace

// The reads of an itemised reply of request 250 or 260 into the saved reads: at most
// the records asked for, each a result, a state and a record; the first
// result other than 0 ends the reply. The saved reads are reused from block
// to block, so a block costs no allocation once the first one has sized
// them.
void TRemoteDataCursor::TakeReadBlock(TMessageReader& Reply) {
  const auto wanted = static_cast<std::size_t>(std::max(records_to_read_, 1));
  std::size_t count = 0;
  while (Reply.RemainingReplySize() > 0) {
    if (count == wanted || (count > 0 && read_ahead_[count - 1].Result != 0)) RaiseFramingError("record block");
    if (count == read_ahead_.size()) read_ahead_.emplace_back();
    TSavedRead& read = read_ahead_[count];
    UnpackMessage(Reply, read);
    CheckedState(read.State);
    CheckItemSize(read.Record, static_cast<std::size_t>(layout_.RecordSize()), "record");
    saved_count_ = ++count;
  }
  if (count == 0) RaiseFramingError("record block");
  saved_fixed_ = false;
}

// A block in the fixed layout into the saved reads: the entries as they
// came (read out one by one as they are served). True when further blocks
// of the same read follow.
bool TRemoteDataCursor::TakeFixedBlock(TMessageReader& Reply) {
  saved_count_ = saved_next_ = 0;
  const std::uint8_t state = Reply.UnpackByte();
  if (state > 1) RaiseFramingError("stream state");
  if (Reply.RemainingReplySize() == 0) {
    // The end of a stream alone.
    if (state != 0) RaiseFramingError("record block");
    return false;
  }
  const std::int32_t count = Reply.UnpackInt32();
  const TRecordEntryLayout layout{static_cast<std::size_t>(BookmarkSize()), static_cast<std::size_t>(layout_.RecordSize())};
  const std::span<const std::uint8_t> entries = Reply.UnpackRaw();
  if (count < 1 || count > std::max(records_to_read_, 1) ||
      entries.size() != static_cast<std::size_t>(count) * layout.Size() || Reply.RemainingReplySize() != 0) {
    RaiseFramingError("record block");
  }
  // Only the last read may meet the end, and a block that met it ends its
  // stream.
  for (std::int32_t i = 0; i + 1 < count; ++i) {
    if (DecodeFixed16(entries.data() + static_cast<std::size_t>(i) * layout.Size()) != 0) {
      RaiseFramingError("record block");
    }
  }
  const bool ended = DecodeFixed16(entries.data() + static_cast<std::size_t>(count - 1) * layout.Size()) != 0;
  if (ended && state != 0) RaiseFramingError("record block");
  saved_entries_.assign(entries.begin(), entries.end());
  saved_layout_ = layout;
  saved_fixed_ = true;
  saved_count_ = static_cast<std::size_t>(count);
  return state == 1;
}

bool TRemoteDataCursor::ReadsFixedBlocks() const {
  return (transport_.RemoteFeatures() & kFeatureRecordStream) != 0;
}

// A cursor with filters neither streams nor asks ahead: the server may ask
// this cursor about its records while it reads them.
bool TRemoteDataCursor::MayReadAhead() const { return records_to_read_ > 1 && filters_.empty(); }

// The window of a stream starts at one block and doubles, up to
// kStreamAheadRecords records (at least two blocks), each time half of it
// has been used: a scan keeps the server busy while this side reads, and a
// read of a few records costs the server little more than a block.
void TRemoteDataCursor::GrantMore() {
  const std::int32_t most = std::max(2, (kStreamAheadRecords + records_to_read_ - 1) / records_to_read_);
  if (stream_outstanding_ > stream_window_ / 2) return;
  stream_window_ = std::min(most, std::max(1, stream_window_ * 2));
  const std::int32_t blocks = stream_window_ - stream_outstanding_;
  if (blocks <= 0) return;
  if (!transport_.GrantBlocks(ahead_ticket_, blocks)) {
    ahead_ticket_ = 0;
    return;
  }
  stream_outstanding_ += blocks;
}

// The next block of reads in the direction of `Code` into the saved reads:
// the next reply of the stream or of the request sent ahead, when one
// waits for this direction, else a request of its own.
//
// From servers that stream blocks the request opens a stream (when the
// cursor may read ahead): the server goes on reading from where each block
// ended while its window lasts, and the blocks wait on the connection
// until they are needed. Older servers get the request for the next block
// as soon as a whole block has arrived (positioned after the block's last
// record), so that they read it while this side hands out the records of
// the current one. Any other request of the session first ends the stream,
// or reads the block asked for ahead, and drops what it receives.
void TRemoteDataCursor::FetchBlock(TRequestCode Code) {
  const std::uint64_t ticket = read_ahead_code_ == Code ? ahead_ticket_ : 0;
  ahead_ticket_ = 0;
  saved_count_ = saved_next_ = 0;
  const bool fixed = ReadsFixedBlocks();
  bool taken = false;
  if (ticket != 0) {
    try {
      TRemoteRequest request(transport_, TRemoteRequest::TAhead{ticket});
      if (request.Claimed()) {
        TMessageReader& reply =
            request.Receive([this](std::uint16_t type, TMessageReader& r) { return AnswerCallback(type, r); });
        if (fixed) {
          if (TakeFixedBlock(reply)) {
            ahead_ticket_ = ticket;
            --stream_outstanding_;
            GrantMore();
          }
        } else {
          TakeReadBlock(reply);
        }
        taken = saved_count_ > 0;
      }
    } catch (const EVEDRIXEngineError&) {
      // The block read ahead is not used; a request of its own reads it
      // (and reports what went wrong, if anything still does).
      saved_count_ = saved_next_ = 0;
      ahead_ticket_ = 0;
    }
  }
  bool damaged = false;
  try {
    if (!taken) {
      const bool stream = fixed && MayReadAhead();
      TRemoteRequest request = NewRequest(Code);
      TReadRecordsRequest read{Prefix(), records_to_read_, std::nullopt};
      if (fixed) read.Window = stream ? 1 : 0;
      PackMessage(request.Items(), read);
      TMessageReader& reply = RunAnswering(request);
      damaged = true;
      if (fixed) {
        // The session knows of the stream before the reply is read, so that
        // a reply that cannot be read still leaves the connection in step.
        const std::uint64_t opened = stream ? transport_.AdoptStream() : 0;
        stream_outstanding_ = stream_window_ = 1;
        if (TakeFixedBlock(reply) != (opened != 0)) RaiseFramingError("stream state");
        ahead_ticket_ = opened;
      } else {
        TakeReadBlock(reply);
      }
    }
  } catch (...) {
    saved_count_ = saved_next_ = 0;
    ahead_ticket_ = 0;
    if (damaged) Resynchronise();
    throw;
  }
  read_ahead_code_ = Code;
  if (fixed) return;
  const TSavedRead& last = read_ahead_[saved_count_ - 1];
  if (MayReadAhead() && saved_count_ == static_cast<std::size_t>(records_to_read_) && last.Result == 0) {
    try {
      TRemoteRequest request = NewRequest(Code);
      PackMessage(request.Items(),
                  TReadRecordsRequest{TPositionPrefix{remote_id_, last.State.Bookmark, last.State.Bof, last.State.Eof},
                                      records_to_read_, std::nullopt});
      ahead_ticket_ = request.SendAhead();
    } catch (const EVEDRIXEngineError&) {
      // Nothing asked ahead: the next block is asked for when needed.
      ahead_ticket_ = 0;
    }
  }
}

std::uint16_t TRemoteDataCursor::ReadRecord(TRequestCode Code, std::uint8_t* RecordBuffer) {
  CheckOpen();
  if (saved_next_ == saved_count_ || read_ahead_code_ != Code) FetchBlock(Code);
  std::uint16_t result = 0;
  if (saved_fixed_) {
    const std::uint8_t* entry = saved_entries_.data() + saved_next_++ * saved_layout_.Size();
    result = TRecordEntryHead::DecodeInto(entry, state_);
    const std::uint8_t* bookmark = entry + saved_layout_.BookmarkOffset();
    state_.Bookmark.assign(bookmark, bookmark + saved_layout_.BookmarkSize);
    const std::uint8_t* record = entry + saved_layout_.RecordOffset();
    // A null buffer moves the cursor without handing the record out.
    if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, record, layout_.RecordSize());
    current_record_.assign(record, record + layout_.RecordSize());
  } else {
    // The saved state and record become the cursor's; the slot takes the
    // old ones' storage for the next block.
    TSavedRead& read = read_ahead_[saved_next_++];
    result = read.Result;
    std::swap(state_, read.State);
    if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, read.Record.data(), layout_.RecordSize());
    current_record_.swap(read.Record);
  }
  // A read that met the end leaves nothing to read ahead.
  if (result != 0) saved_count_ = saved_next_ = 0;
  FBOF = state_.Bof;
  FEOF = state_.Eof;
  TakeHeaderCounters(state_);
  current_record_number_ = result == 0 && !FBOF && !FEOF ? state_.PhysicalRecordNumber : 0;
  return result;
}

// The server cursor looks at the table file again (REQUEST_REFRESH), so the
// counts and state this cursor answers from are current afterwards.
void TRemoteDataCursor::ForceRefresh() {
  if (!FIsOpen) return;
  // The refresh with the force flag after the handle: the server cursor
  // refreshes range, filters and position also without another user's
  // change (after its own delete it moves off the deleted record).
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_REFRESH);
  PackMessage(request.Items(), TRefreshRequest{Prefix(), true});
  TakeState(CheckedState(UnpackMessage<TStateReply>(RunAnswering(request)).State));
}

void TRemoteDataCursor::SetPhysicalOrder() {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETINDEXNAME);
  PackMessage(request.Items(), TSetIndexNameRequest{PositionPrefix(), "", kPhysicalOrder});
  TMessageReader& reply = RunAnswering(request);
  UseIndex(kPhysicalOrder);
  range_in_effect_ = false;
  UnpackState(reply);
}

// Request 210 with the physical flag: the server cursor makes the live
// record of that physical number current (in the current index, range and
// filters untouched) and sends its state and the record.
void TRemoteDataCursor::SetCurrentRecordForChange(std::int32_t RecordNumber) {
  CheckOpen();
  DropReadAhead();
  TRemoteRequest request = NewRequest(REQUEST_SETTORECNO);
  PackMessage(request.Items(), TSetToRecordNumberRequest{remote_id_, RecordNumber, true});
  TMessageReader& reply = RunAnswering(request);
  UnpackState(reply);
  std::vector<std::uint8_t> record(layout_.RecordSize());
  UnpackRecord(reply, record.data());
  KeepCurrentRecord(record.data(), true);
}

std::int32_t TRemoteDataCursor::SendExpressionFilter(const TExpToken& Tree, bool UseExisting, bool CalculateCosts,
                                                     TOptimizeLevel& Level) {
  TRemoteRequest request = NewRequest(REQUEST_ADDEXPRFILTER);
  PackMessage(request.Items(),
              TAddExpressionFilterRequest{remote_id_, PackedTree(Tree), true, UseExisting, {}, CalculateCosts},
              transport_.RemoteVersion());
  const auto reply = UnpackMessage<TAddExpressionFilterReply>(request.Run(), transport_.RemoteVersion());
  Level = CheckedLevel(reply.Level);
  return reply.Filter;
}

// The server keeps no parameter expressions: the new tree replaces the old
// filter there, and the client's handle stays the caller's.
void TRemoteDataCursor::ReplaceServerFilter(std::size_t Entry) {
  TFilter& filter = *filters_[Entry].Filter;
  TFilterExpression& expression = *filter.Expression();
  TOptimizeLevel level = olNone;
  const std::int32_t added =
      SendExpressionFilter(*expression.Tokens(), filter.UseExistingBitmaps(), expression.CalculateCosts(), level);
  const std::int32_t old = filters_[Entry].RemoteID;
  filters_[Entry].RemoteID = added;
  filter.SetOptimizeLevel(level);
  {
    TRemoteRequest request = NewRequest(REQUEST_DROPFILTER);
    PackMessage(request.Items(), TFilterRequest{Prefix(), old}, transport_.RemoteVersion());
    TakeState(CheckedState(UnpackMessage<TStateReply>(RunAnswering(request), transport_.RemoteVersion()).State));
  }
  if (filter.IsActive()) ActivateFilter(&filter);
}

void TRemoteDataCursor::ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                                    pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  std::size_t entry = 0;
  while (entry < filters_.size() && filters_[entry].Filter.get() != FilterHandle) ++entry;
  if (entry == filters_.size()) RaiseError(VEDRIX_NOSUCHFILTER);
  if (!FIsOpen) return;
  DropReadAhead();
  TFilter& filter = *filters_[entry].Filter;
  if (filter.Expression() == nullptr) {
    // A callback filter asks the client again when it is evaluated anew.
    if (filter.IsActive()) ActivateFilter(&filter);
    return;
  }
  filter.Expression()->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  ReplaceServerFilter(entry);
}

// The servers rate a filter only when it is added (its level comes back
// with the filter); no request rates a tree on its own, so a caller that
// needs the ratings of a tree's nodes asks a local cursor.
TOptimizeLevel TRemoteDataCursor::GetExpressionOptimizeLevel(TExpToken* /*NextToken*/, bool /*CalculateCosts*/) {
  CheckOpen();
  RaiseNotAvailable("Rating an expression against the indexes");
}

}  // namespace vedrix
