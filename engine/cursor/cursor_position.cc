// Where a cursor stands: its tree, its current record and the check that
// the two agree.
#include "engine/cursor/cursor_position.h"

#include <algorithm>

#include "engine/core/record_buffer.h"
#include "engine/cursor/data_cursor.h"

namespace vedrix {

void TCursorPosition::SetTree(std::unique_ptr<TIndexTree> Tree) {
  // The walk lets go of the old tree first: the assignment below destroys that tree and would
  // leave the walk with a dangling pointer.
  walk_.Attach(nullptr);
  tree_ = std::move(Tree);
  walk_.Attach(tree_.get());
}

// The record copy keeps its size and old bytes; it is number 0 that says no record is current.
void TCursorPosition::Clear() {
  sequence_ = 0;
  number_ = 0;
  landed_after_ = false;
  if (tree_ != nullptr) tree_->ClearPosition();
}

bool TCursorPosition::TakeFromTree() {
  if (tree_ == nullptr || !tree_->HasPosition()) return false;
  sequence_ = tree_->SequenceNumber();
  number_ = tree_->CurrentRecordNumber();
  return true;
}

void TCursorPosition::Open(std::size_t RecordSize) {
  record_.assign(RecordSize, 0);
  number_ = 0;
  sequence_ = 0;
  landed_after_ = false;
}

void TCursorPosition::Close() {
  walk_.Attach(nullptr);
  tree_.reset();
  record_.clear();
  number_ = 0;
  sequence_ = 0;
  landed_after_ = false;
}

std::string TCursorPosition::CheckInvariants(bool Bof, bool Eof, bool Physical, bool CopyNumbered) const {
  if (number_ < 0) return "negative record number " + std::to_string(number_);
  if (Physical && sequence_ != 0) return "sequence number " + std::to_string(sequence_) + " in physical order";
  if (Physical && tree_ != nullptr) return "a tree in physical order";
  // Without a record, the copy and the tree have nothing to agree with, so only the checks above
  // apply. Both cracks set together count as no record.
  if (number_ == 0 || (Bof && Eof)) return {};
  // The size is tested before the number is read from the prefix, since a shorter copy would be
  // read past its end.
  if (record_.size() < static_cast<std::size_t>(kRecordPrefixSize)) return "no copy of record " + std::to_string(number_);
  // Records written without their number carry 0 there.
  const std::int32_t stored = TRecordLayout::GetRecordNo(record_.data());
  if (CopyNumbered && stored != 0 && stored != number_) {
    return "the copy holds record " + std::to_string(stored) + ", not record " + std::to_string(number_);
  }
  if (tree_ == nullptr || !tree_->HasPosition()) return {};
  if (tree_->CurrentRecordNumber() != number_) {
    return "the tree stands on record " + std::to_string(tree_->CurrentRecordNumber()) +
           ", the cursor on record " + std::to_string(number_);
  }
  // Reached only when both stand on the same record, so this catches a differing place, such as 7
  // in the tree against 6 in the cursor.
  if (tree_->SequenceNumber() != sequence_) {
    return "the tree stands at sequence number " + std::to_string(tree_->SequenceNumber()) +
           ", the cursor at " + std::to_string(sequence_);
  }
  return {};
}

}  // namespace vedrix
