// TRemoteDataCursor: the read-path operations that need more than one
// request or a request of their own: positioning on a physical record for a
// change, re-binding a filter's parameters, and rating an expression against
// the server's indexes.
#include <cstring>
#include <vector>

#include "engine/cursor/filter_state.h"
#include "engine/expr/pack.h"
#include "engine/cursor/filter_expression.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/wire/wire_blocks.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

// The nodes of a tree in the order the server's rating reply lists them:
// each node, then its left and right operand, then its arguments.
void CollectNodes(TExpToken* node, std::vector<TExpToken*>& nodes) {
  if (node == nullptr) return;
  nodes.push_back(node);
  CollectNodes(node->LeftExpToken(), nodes);
  CollectNodes(node->RightExpToken(), nodes);
  for (std::size_t i = 0; i < node->ArgumentCount(); ++i) CollectNodes(node->GetArgumentExpToken(i), nodes);
}

TOptimizeLevel CheckedLevel(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(olFull)) RaiseFramingError("optimisation level");
  return static_cast<TOptimizeLevel>(value);
}

}  // namespace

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
  PackPosition(request.Items());
  request.Items().PackString("");
  request.Items().PackByte(kPhysicalOrder);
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
  request.Items().PackInt32(remote_id_);
  request.Items().PackInt32(RecordNumber);
  request.Items().PackBoolean(true);
  TMessageReader& reply = RunAnswering(request);
  UnpackState(reply);
  std::vector<std::uint8_t> record(layout_.RecordSize());
  UnpackRecord(reply, record.data());
  KeepCurrentRecord(record.data(), true);
}

std::int32_t TRemoteDataCursor::SendExpressionFilter(const TExpToken& Tree, bool UseExisting, bool CalculateCosts,
                                                     TOptimizeLevel& Level) {
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(const_cast<TExpToken*>(&Tree), packed);  // packing only reads the tree
  TRemoteRequest request = NewRequest(REQUEST_ADDEXPRFILTER);
  request.Items().PackInt32(remote_id_);
  request.Items().PackInt32(static_cast<std::int32_t>(packed.size()));
  request.Items().Pack(packed.data(), packed.size());
  request.Items().PackBoolean(true);
  request.Items().PackBoolean(UseExisting);
  request.Items().PackBoolean(CalculateCosts);
  TMessageReader& reply = request.Run();
  const std::int32_t id = reply.UnpackInt32();
  Level = CheckedLevel(reply.UnpackByte());
  return id;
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
    PackPosition(request.Items());
    request.Items().PackInt32(old);
    UnpackState(RunAnswering(request));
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

// Request 770: the server rates the tree against its indexes; the reply
// lists every node's level, count and cost in CollectNodes order.
TOptimizeLevel TRemoteDataCursor::GetExpressionOptimizeLevel(TExpToken* NextToken, bool CalculateCosts) {
  CheckOpen();
  if (NextToken == nullptr) RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  std::vector<TExpToken*> nodes;
  CollectNodes(NextToken, nodes);
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(NextToken, packed);
  TRemoteRequest request = NewRequest(REQUEST_GETFILTEROPTIMIZELEVEL);
  request.Items().PackInt32(remote_id_);
  request.Items().PackInt32(static_cast<std::int32_t>(packed.size()));
  request.Items().Pack(packed.data(), packed.size());
  request.Items().PackBoolean(CalculateCosts);
  TMessageReader& reply = request.Run();
  const std::int32_t count = reply.UnpackInt32();
  if (count < 0 || static_cast<std::size_t>(count) != nodes.size()) RaiseFramingError("rated node count");
  for (TExpToken* node : nodes) {
    node->FOptimizeLevel = CheckedLevel(reply.UnpackByte());
    node->FOptimizeCount = reply.UnpackInt32();
    node->FOptimizeCost = reply.UnpackInt64();
  }
  if (reply.RemainingReplySize() != 0) RaiseFramingError("rating reply");
  return NextToken->FOptimizeLevel;
}

}  // namespace vedrix
