// B-tree search and positioning: descents with a running sequence number,
// steps along the leaf level, positioning by key and by sequence number,
// range sequence numbers, record bitmaps from key ranges.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/btree/btree_internal.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

using btree_detail::SearchFirstNotBelow;
using btree_detail::SearchLastNotAbove;

// ---------------------------------------------------------------------------
// Position

std::int32_t TIndexTree::RecordNumber() const {
  // A sequence number of 0 stands for no position, so it is passed on as 0 and not shifted by the
  // range.
  if (sequence_number_ == 0) return 0;
  // Inside a range the number is relative to its first key: with begin_sequence_number_ 5, the key
  // with sequence number 7 is record 3. SetToSequenceNumber does the reverse.
  return range_in_effect_ ? sequence_number_ - begin_sequence_number_ + 1 : sequence_number_;
}

const std::uint8_t* TIndexTree::GetCurrentKey() const {
  return HasPosition() ? current_page_->GetKey(cur_key_counter_) : nullptr;
}

std::int32_t TIndexTree::CurrentRecordNumber() const {
  return HasPosition() ? current_page_->GetRecordNumber(cur_key_counter_) : 0;
}

// Both flags true together with sequence number 0 is the state left when no entry qualifies. The
// stale mark goes too, since no key remains to be found again.
void TIndexTree::ClearPosition() {
  position_stale_ = false;
  current_page_->Initialize(index_pos_);
  cur_key_counter_ = 0;
  sequence_number_ = 0;
  bof_ = true;
  eof_ = true;
}

// Uses up `pos`: its page becomes the current one, so its key must not be read through `pos`
// afterwards. bof_ and eof_ are left alone, and the callers set them once the position is taken.
void TIndexTree::TakePosition(TLeafPos& pos) {
  position_stale_ = false;
  std::swap(current_page_, pos.Page);
  // The page of the position left behind serves the next descent.
  if (pos.Page && spare_pages_.size() < kSparePages) spare_pages_.push_back(std::move(pos.Page));
  cur_key_counter_ = pos.KeyCounter;
  sequence_number_ = pos.Sequence;
}

// ---------------------------------------------------------------------------
// Descent

bool TIndexTree::PageFits(const TPage& page, bool is_root) {
  const std::uint8_t type = page.PageType();
  // The equality of the two conditions rejects both mistakes: a root that lacks a root type, and a
  // root type on a page further down.
  return page.NumberOfKeys() > 0 && is_root == (type == kPageRootBranch || type == kPageRootLeaf);
}

// The result is false in every case, so that a caller can end with `return StartOver(retry)` and
// hand its own caller both the failure and the wish to run again.
bool TIndexTree::StartOver(bool& retry) {
  StartOverOrRaiseCorrupt();
  retry = true;
  return false;
}

namespace {

// Adds `more` keys to a sequence number; false when the sum leaves 32 bits
// (counts of a damaged tree).
bool AddKeys(std::int32_t& sequence, std::int64_t more) {
  // `more` is 64 bits wide, so the sum is formed without overflow before it is checked: 2147483647
  // plus 1 gives 2147483648 here and is refused, with `sequence` unchanged.
  const std::int64_t sum = sequence + more;
  if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max()) return false;
  sequence = static_cast<std::int32_t>(sum);
  return true;
}

}  // namespace

// False means only that the table changed and the caller must run the whole search again. An empty
// tree returns true with pos.Number 0, so callers test pos.Valid() before reading a key. A missing
// key also returns true, with `equal` false and the position on a neighbour.
bool TIndexTree::Descend(const std::uint8_t* key, std::int32_t length, TLeafSearch leaf_search, TLeafPos& pos,
                         bool& equal, bool sequence_wanted) {
  equal = false;
  // The leaf is copied over a spare page where the tree has one.
  if (!pos.Page && !spare_pages_.empty()) {
    pos.Page = std::move(spare_pages_.back());
    spare_pages_.pop_back();
  }
  if (!pos.Page) pos.Page = NewPage();
  pos.Number = 0;
  pos.KeyCounter = 0;
  pos.Sequence = 0;
  // Starts at 1 and gathers the keys lying before the path taken. If the chosen entries report 40
  // and then 10 keys before them and the leaf search stops at its third key, the result is 1 + 40
  // + 10 + 2 = 53.
  std::int32_t sequence = 1;
  const bool counts = !definition_.NoKeyStatistics;
  // Branches are searched while pinned; only the leaf is copied.
  const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber number, std::int32_t) {
    if (IsBranchPage(page.PageType())) {
      bool hit = false;
      // A branch entry holds the first key of its child, so a full key can only lie under the last
      // entry not above it. A match here is dropped in `hit`, because only the leaf decides
      // `equal`.
      const std::int32_t k = SearchLastNotAbove(comparer_, page, key, length, hit);
      if (counts && !AddKeys(sequence, page.GetPageKeyCount(k))) RaiseCorrupt();
      return TDescend::Into(k);
    }
    // kNearest stays on the leaf's last key when all its keys lie below the one sought: in a leaf
    // of 10, 20, 30 a search for 35 stops at 30. Callers therefore compare the key and step
    // forward if it is too low.
    pos.KeyCounter = leaf_search == TLeafSearch::kNearest
                         ? SearchFirstNotBelow(comparer_, page, key, length, equal)
                         : SearchLastNotAbove(comparer_, page, key, length, equal);
    pos.Page->Copy(page);
    pos.Number = number;
    return TDescend::None();
  });
  if (end == TWalkEnd::kStartOver) return false;
  if (pos.Number == 0) return true;  // empty tree
  if (!sequence_wanted) return true;
  if (!counts) {
    // No lower-key counts: the leaf's place comes from a walk of the leaves.
    bool retry = false;
    // The retry flag needs no look here: a false result of LeafSequence becomes a false result of
    // Descend, which already asks for another run.
    if (!LeafSequence(pos.Number, sequence, retry)) return false;
  }
  if (!AddKeys(sequence, pos.KeyCounter - 1)) RaiseCorrupt();
  pos.Sequence = sequence;
  return true;
}

// False has two meanings, told apart by `retry`: true asks for a new attempt, false means that the
// tree is empty.
bool TIndexTree::FirstLast(bool last, TLeafPos& pos, bool& retry) {
  retry = false;
  if (!pos.Page) pos.Page = NewPage();
  pos.Number = 0;
  std::int32_t sequence = 1;
  const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber number, std::int32_t) {
    const std::int32_t k = last ? page.NumberOfKeys() : 1;
    if (IsBranchPage(page.PageType())) {
      if (!AddKeys(sequence, page.GetPageKeyCount(k))) RaiseCorrupt();
      return TDescend::Into(k);
    }
    pos.Page->Copy(page);
    pos.Number = number;
    pos.KeyCounter = k;
    return TDescend::None();
  });
  if (end == TWalkEnd::kStartOver) {
    retry = true;
    return false;
  }
  if (pos.Number == 0) return false;  // empty tree
  // The first leaf begins at sequence number 1 whatever the statistics, so only the last leaf
  // needs the walk along the level.
  if (definition_.NoKeyStatistics && last) {
    if (!LeafSequence(pos.Number, sequence, retry)) return false;
  }
  if (!AddKeys(sequence, pos.KeyCounter - 1)) RaiseCorrupt();
  pos.Sequence = sequence;
  return true;
}

// The sequence number of the first key of leaf `leaf_number`, by a walk
// from the leftmost leaf: for indexes without lower-key counts.
bool TIndexTree::LeafSequence(TPageNumber leaf_number, std::int32_t& sequence, bool& retry) {
  retry = false;
  TPageNumber number = 0;
  // The sequence number that the first key of the next leaf would have. With leaves of 4, 3 and 5
  // keys it is 5 after the first leaf and 8 after the second, which is the answer for the third.
  std::int32_t before = 1;
  TPageNumber right = 0;
  const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber at, std::int32_t) {
    if (IsBranchPage(page.PageType())) return TDescend::Into(1);
    number = at;
    before += page.NumberOfKeys();
    right = page.RightNumber();
    return TDescend::None();
  });
  if (end == TWalkEnd::kStartOver) {
    retry = true;
    return false;
  }
  if (number == leaf_number) {
    sequence = 1;
    return true;
  }
  // A chain of leaves cannot have more pages than the table uses, so a longer walk means that the
  // links run in a circle. Without this limit the loop might not end.
  const std::int32_t limit = table_.Headers().PhysicalPagesUsed();
  TPagePin pin;
  for (std::int32_t hops = 0;; ++hops) {
    number = right;
    if (number == 0 || hops > limit) {
      pin.Release();
      return StartOver(retry);
    }
    if (number == leaf_number) break;
    if (!PinPage(number, pin)) {
      retry = true;
      return false;
    }
    before += pin->NumberOfKeys();
    right = pin->RightNumber();
  }
  sequence = before;
  return true;
}

// ---------------------------------------------------------------------------
// Steps along the leaf level

bool TIndexTree::Step(TLeafPos& pos, bool forward, bool& retry) {
  retry = false;
  if (!pos.Valid()) return false;
  TPage& page = *pos.Page;
  if (forward && pos.KeyCounter < page.NumberOfKeys()) {
    ++pos.KeyCounter;
    ++pos.Sequence;
    return true;
  }
  if (!forward && pos.KeyCounter > 1) {
    --pos.KeyCounter;
    --pos.Sequence;
    return true;
  }
  // A sibling number of 0 marks the end of the level. That returns false with `retry` still false,
  // unlike a sibling that could not be read.
  const std::int32_t sibling = forward ? page.RightNumber() : page.LeftNumber();
  if (sibling == 0) return false;
  // The neighbour is read into a page of its own and swapped in only after it passes the checks,
  // so a failed step leaves `pos` as it was. StepPassing and MoveBy rely on that.
  auto next = NewPage();
  if (!ReadPage(sibling, *next)) {
    retry = true;
    return false;
  }
  // A page of the leaf level is never empty.
  if (next->NumberOfKeys() == 0 || IsBranchPage(next->PageType())) return StartOver(retry);
  pos.Page = std::move(next);
  pos.Number = sibling;
  pos.KeyCounter = forward ? 1 : pos.Page->NumberOfKeys();
  pos.Sequence += forward ? 1 : -1;
  return true;
}

// Both ends belong to the range, and without an active range each key counts as inside.
bool TIndexTree::InRange(const std::uint8_t* key) const {
  if (!range_in_effect_) return true;
  return comparer_.CompareKeys(key, begin_buffer_.data()) >= 0 &&
         comparer_.CompareKeys(key, end_buffer_.data()) <= 0;
}

// Steps until an entry passes; false at the end of the leaf level (the
// position then stays where it was).
bool TIndexTree::StepPassing(TLeafPos& pos, bool forward, bool& retry, const TEntryTest& accept) {
  // A step that fails leaves the position alone, so when every entry
  // passes no copy is needed.
  if (accept.Empty()) return Step(pos, forward, retry);
  // The walk runs on a copy, because several steps may succeed before the level ends without an
  // accepted entry, and `pos` must then still stand on its old one.
  TLeafPos probe;
  probe.Page = NewPage();
  probe.Page->Copy(*pos.Page);
  probe.Number = pos.Number;
  probe.KeyCounter = pos.KeyCounter;
  probe.Sequence = pos.Sequence;
  // The entry the walk starts from is not tested, so callers test it first if it may count. The
  // range is not looked at either: the accepted entry may lie beyond it, and callers check InRange
  // afterwards.
  do {
    if (!Step(probe, forward, retry)) return false;
  } while (!accept(probe.Record()));
  std::swap(pos, probe);
  return true;
}

// ---------------------------------------------------------------------------
// Searches

bool TIndexTree::FindKeyPosition(const std::uint8_t* key, bool nearest, bool keep_crack,
                                 const TEntryTest& accept) {
  // The result is true only for an equal key that lies in the range and passes the test. Landing
  // on a neighbour returns false but still moves the position. Each restart begins with a fresh
  // TLeafPos, so nothing of an interrupted attempt is kept.
  for (;;) {
    const bool old_bof = bof_;
    const bool old_eof = eof_;
    if (RootPageNumber() == 0) {
      ClearPosition();
      return false;
    }
    if (range_in_effect_) {
      // A key outside the range is not searched for: the position goes to the nearer end of the
      // range, even when `nearest` is false.
      if (comparer_.CompareKeys(key, begin_buffer_.data()) < 0) {
        MoveToFirst(accept);
        return false;
      }
      if (comparer_.CompareKeys(key, end_buffer_.data()) > 0) {
        MoveToLast(accept);
        return false;
      }
    }
    TLeafPos pos;
    bool equal = false;
    if (!Descend(key, 0, TLeafSearch::kNearest, pos, equal)) continue;
    bool result = false;
    bool retry = false;
    if (equal && InRange(pos.Key()) && accept(pos.Record())) {
      TakePosition(pos);
      bof_ = eof_ = false;
      result = true;
    } else if (!nearest) {
      // For a key within the range, a miss without `nearest` leaves the current position and its
      // flags untouched.
      return false;
    } else {
      // The first key at or after `key` that lies in the range and passes.
      TLeafPos ahead;
      ahead.Page = NewPage();
      ahead.Page->Copy(*pos.Page);
      ahead.Number = pos.Number;
      ahead.KeyCounter = pos.KeyCounter;
      ahead.Sequence = pos.Sequence;
      bool found = true;
      // With keys 10, 20, 30, a search for 25 already stands on 30 and needs no step. A search for
      // 35 stands on 30, which is too low; the step forward finds nothing, and the branch below
      // settles on 30 with EOF set.
      if (comparer_.CompareKeys(ahead.Key(), key) < 0 || !accept(ahead.Record())) {
        found = StepPassing(ahead, true, retry, accept);
        if (retry) continue;
      }
      if (found && InRange(ahead.Key())) {
        TakePosition(ahead);
        bof_ = eof_ = false;
      } else {
        // Else the last such key before it, with EOF set.
        TLeafPos behind = std::move(pos);
        bool back = true;
        // The nearest search usually stops at or after `key`, so the way back has to leave that
        // entry first. An entry already below `key` is taken as it is if it passes.
        if (comparer_.CompareKeys(behind.Key(), key) >= 0 || !accept(behind.Record())) {
          back = StepPassing(behind, false, retry, accept);
          if (retry) continue;
        }
        if (back && InRange(behind.Key())) {
          TakePosition(behind);
          bof_ = false;
          eof_ = true;
        } else {
          // No entry on either side lies in the range and passes, so there is nothing to stand on.
          ClearPosition();
        }
      }
    }
    if (keep_crack) KeepCrack(old_bof, old_eof, accept);
    return result;
  }
}

// An earlier BOF or EOF survives only if the entry found is itself the outermost one on that side.
// A failed MoveBy sets the flag and stays in place, while a successful one clears both. MoveBy
// searches with keep_crack false, so the two do not call each other endlessly.
void TIndexTree::KeepCrack(bool old_bof, bool old_eof, const TEntryTest& accept) {
  if (!HasPosition()) return;
  // A step away and back lands on the crack again when one lies that way.
  if (old_bof) {
    if (MoveBy(-1, accept)) MoveBy(1, accept);
  } else {
    bof_ = false;
  }
  if (old_eof) {
    if (MoveBy(1, accept)) MoveBy(-1, accept);
  } else {
    eof_ = false;
  }
}

// Neither the range nor an entry test plays a part here. A miss leaves the current position where
// it was, since TakePosition is reached only with an equal key.
bool TIndexTree::FindExactKey(const std::uint8_t* key, std::int32_t length) {
  for (;;) {
    TLeafPos pos;
    bool equal = false;
    if (!Descend(key, length, TLeafSearch::kNearest, pos, equal)) continue;
    if (!pos.Valid()) return false;
    if (!equal && comparer_.CompareKeys(pos.Key(), key, length) < 0) {
      // Every key of this leaf lies below: the first equal key may open the next.
      bool retry = false;
      if (!Step(pos, true, retry)) {
        if (retry) continue;
        return false;
      }
      // The result of the descent belonged to the earlier leaf, so the key just stepped to has to
      // be compared anew.
      equal = comparer_.CompareKeys(pos.Key(), key, length) == 0;
    }
    if (!equal) return false;
    TakePosition(pos);
    bof_ = eof_ = false;
    return true;
  }
}

bool TIndexTree::IndexKeyExists(const std::uint8_t* key, std::int32_t length) {
  // Searched on the pinned pages: the answer needs no copy of the leaf.
  for (;;) {
    bool equal = false;
    const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber, std::int32_t) {
      const std::int32_t k = SearchLastNotAbove(comparer_, page, key, length, equal);
      if (!IsBranchPage(page.PageType())) return TDescend::None();
      // A match with a branch entry does not prove that a leaf holds the key. Clearing it at each
      // branch leaves only the leaf's own result, and an empty tree gives false.
      equal = false;
      return TDescend::Into(k);
    });
    if (end != TWalkEnd::kStartOver) return equal;
  }
}

bool TIndexTree::KeyPointsToRecord(const std::uint8_t* key, TRecordNumber record_number) {
  try {
    for (;;) {
      // The key of the entry the walk went down through, copied because the child is compared with
      // it after the walk has left the parent. It is empty at the root, which has no parent entry
      // to agree with.
      std::vector<std::uint8_t> separator;
      bool points = false;
      const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber, std::int32_t) {
        // A child whose first key differs from its parent's entry is not the page that entry
        // describes. The walk stops there and `points` stays false.
        if (!separator.empty() && comparer_.CompareKeys(page.GetKey(1), separator.data()) != 0) {
          return TDescend::Halt();
        }
        bool equal = false;
        const std::int32_t k = SearchLastNotAbove(comparer_, page, key, 0, equal);
        if (!IsBranchPage(page.PageType())) {
          points = equal && page.GetRecordNumber(k) == record_number;
          return TDescend::None();
        }
        separator.assign(page.GetKey(k), page.GetKey(k) + key_size_);
        return TDescend::Into(k);
      });
      if (end != TWalkEnd::kStartOver) return points;
    }
  } catch (const EVEDRIXEngineError& error) {
    // A path through a damaged page leads to no record.
    if (error.ErrorCode() != IndexFile().BuffersCorruptCode()) throw;
    return false;
  }
}

// ---------------------------------------------------------------------------
// First, last, steps of the position

bool TIndexTree::MoveToFirst(const TEntryTest& accept) { return MoveToEnd(false, accept); }

bool TIndexTree::MoveToLast(const TEntryTest& accept) { return MoveToEnd(true, accept); }

// An active range is entered by a descent to its bound, an inactive one by following the outermost
// entries. From there the walk goes inward, forward from the first entry and backward from the
// last, until an entry passes. If none does, the position is cleared.
bool TIndexTree::MoveToEnd(bool last, const TEntryTest& accept) {
  // The end of the range: its first key not below the begin key, or its
  // last key not above the end key.
  const std::uint8_t* bound = last ? end_buffer_.data() : begin_buffer_.data();
  const TLeafSearch search = last ? TLeafSearch::kLastNotAbove : TLeafSearch::kNearest;
  for (;;) {
    TLeafPos pos;
    bool retry = false;
    bool found;
    if (range_in_effect_) {
      bool equal = false;
      if (!Descend(bound, 0, search, pos, equal)) continue;
      found = pos.Valid();
      const int order = found ? comparer_.CompareKeys(pos.Key(), bound) : 0;
      // The descent can stop one entry outside the bound. With leaves (5, 10) and (25, 30) and a
      // begin key of 20, it goes into the first leaf and stops at 10; one step forward gives 25.
      if (last ? order > 0 : order < 0) found = Step(pos, !last, retry);
    } else {
      found = FirstLast(last, pos, retry);
    }
    if (retry) continue;
    if (found && !accept(pos.Record())) found = StepPassing(pos, !last, retry, accept);
    if (retry) continue;
    // The steps above ignore the range, so the entry they reach may lie past its other end. That
    // counts as an empty result.
    if (!found || !InRange(pos.Key())) {
      ClearPosition();
      return false;
    }
    TakePosition(pos);
    bof_ = eof_ = false;
    return true;
  }
}

bool TIndexTree::MoveBy(std::int32_t step, const TEntryTest& accept) {
  TakeDeferredKeys();
  if (!HasPosition()) return false;
  const bool forward = step > 0;
  std::int32_t remaining = step > 0 ? step : -step;
  if (position_stale_) {
    // This tree changed since the position was taken: stand on the current
    // key in the tree as it is now. When the key went, the search lands on
    // the key after it (or, at the end, the one before it), which already
    // is one step in that direction.
    std::vector<std::uint8_t> key(GetCurrentKey(), GetCurrentKey() + key_size_);
    const bool keep_bof = bof_, keep_eof = eof_;
    const bool range = range_in_effect_;
    // With the range active, FindKeyPosition would send a key outside it to one of the range's
    // ends. Switching it off lets the search find the old place itself.
    range_in_effect_ = false;
    const bool found = FindKeyPosition(key.data(), true, false, accept);
    range_in_effect_ = range;
    if (!HasPosition()) return false;
    const bool landed_after = !found && !eof_;
    bof_ = keep_bof;
    eof_ = keep_eof;
    // Say 20 was removed from 10, 20, 30. The search lands on 30: for a step forward that is the
    // step, and one fewer remains. For a step backward it does not count, and the loop below goes
    // from 30 to 10.
    if (!found && (landed_after == forward) && InRange(GetCurrentKey()) && accept(CurrentRecordNumber())) {
      bof_ = eof_ = false;
      --remaining;
    }
  }
  // Steps already made are kept when a later one fails. MoveBy(5) from the third entry before the
  // end of the level makes two steps, stays on the last entry, sets EOF and returns false.
  for (; remaining > 0; --remaining) {
    for (;;) {
      // The step works on the position's own page; a step that fails (or
      // leaves the range) puts the old place back.
      TLeafPos pos;
      // current_page_ is empty from here on, so each way out must refill it, through TakePosition
      // or put_back.
      pos.Page = std::move(current_page_);
      pos.Number = pos.Page->Number();
      pos.KeyCounter = cur_key_counter_;
      pos.Sequence = sequence_number_;
      const std::int32_t old_counter = cur_key_counter_;
      const std::int32_t old_sequence = sequence_number_;
      std::unique_ptr<TPage> old_page;
      bool retry = false;
      bool moved;
      const auto put_back = [&] {
        current_page_ = old_page ? std::move(old_page) : std::move(pos.Page);
        cur_key_counter_ = old_counter;
        sequence_number_ = old_sequence;
      };
      try {
        // Here a step can succeed and still be refused by InRange, with the old page already
        // replaced, so a copy is kept. A plain Step that fails leaves its page intact and needs
        // none.
        if (range_in_effect_ || !accept.Empty()) {
          old_page = NewPage();
          old_page->Copy(*pos.Page);
          moved = StepPassing(pos, forward, retry, accept) && InRange(pos.Key());
        } else {
          moved = Step(pos, forward, retry);
        }
      } catch (...) {
        // A neighbour that cannot be read (damage): the position stays
        // where it was, with its page.
        put_back();
        throw;
      }
      if (moved) {
        TakePosition(pos);
        bof_ = eof_ = false;
        break;
      }
      put_back();
      if (retry) {
        // The table changed: find the current key again and step from there.
        std::vector<std::uint8_t> key(GetCurrentKey(), GetCurrentKey() + key_size_);
        const bool keep_bof = bof_, keep_eof = eof_;
        if (!FindKeyPosition(key.data(), true, false, accept) && !HasPosition()) return false;
        bof_ = keep_bof;
        eof_ = keep_eof;
        // Repeats the same step without lowering `remaining`, since the interrupted attempt moved
        // nothing.
        continue;
      }
      (forward ? eof_ : bof_) = true;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sequence numbers

bool TIndexTree::CountAllKeys(std::int32_t& count) {
  count = 0;
  bool walk_leaves = false;
  // The root's lower-key counts (a root leaf: its keys) are the total.
  const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber, std::int32_t) {
    if (!definition_.NoKeyStatistics || !IsBranchPage(page.PageType())) {
      count = page.TotalLowerKeyCount();
    } else {
      walk_leaves = true;
    }
    // Ends the walk at the root, the one page needed when lower-key counts exist. For an empty
    // tree the count stays 0.
    return TDescend::None();
  });
  if (end == TWalkEnd::kStartOver) return false;
  if (!walk_leaves) return true;
  // Without lower-key counts: the sum over the leaves.
  TLeafPos pos;
  bool retry = false;
  // An empty tree is a valid count of 0 and returns true; only an interrupted walk returns false.
  if (!FirstLast(false, pos, retry)) return !retry;
  TPageNumber number = pos.Number;
  const std::int32_t limit = table_.Headers().PhysicalPagesUsed();
  TPagePin pin;
  count = pos.Page->NumberOfKeys();
  TPageNumber right = pos.Page->RightNumber();
  for (std::int32_t hops = 0;; ++hops) {
    number = right;
    if (number == 0) return true;
    if (hops > limit) {
      pin.Release();
      StartOverOrRaiseCorrupt();
      return false;
    }
    if (!PinPage(number, pin)) return false;
    count += pin->NumberOfKeys();
    right = pin->RightNumber();
  }
}

std::int32_t TIndexTree::TotalKeyCount() {
  std::int32_t count = 0;
  while (!CountAllKeys(count)) {
  }
  return count;
}

bool TIndexTree::PositionOnSequence(std::int32_t absolute, TLeafPos& pos, bool& retry) {
  retry = false;
  if (!pos.Page) pos.Page = NewPage();
  if (RootPageNumber() == 0 || absolute < 1) return false;
  // Stays valid through the FirstLast call below, which allocates a page only when `pos` has none
  // and otherwise copies into this one.
  TPage& page = *pos.Page;
  std::int32_t before = 0;  // keys before the current page's subtree
  if (definition_.NoKeyStatistics) {
    if (!FirstLast(false, pos, retry)) return false;
    const std::int32_t limit = table_.Headers().PhysicalPagesUsed();
    // Passes over whole leaves until the target falls into one. With leaves of 4, 3 and 5 keys and
    // target 6, the first leaf is passed, `before` is 4, and the target is key 2 of the second
    // leaf.
    for (std::int32_t hops = 0; absolute > before + page.NumberOfKeys(); ++hops) {
      before += page.NumberOfKeys();
      const TPageNumber right = page.RightNumber();
      if (right == 0) return false;
      if (hops > limit) return StartOver(retry);
      if (!ReadPage(right, page)) {
        retry = true;
        return false;
      }
      pos.Number = right;
    }
    pos.KeyCounter = absolute - before;
    pos.Sequence = absolute;
    return true;
  }
  bool found = false;
  const TWalkEnd end = WalkDown(0, [&](const TPage& at, TPageNumber number, std::int32_t) {
    const std::int32_t n = at.NumberOfKeys();
    if (!IsBranchPage(at.PageType())) {
      const std::int32_t k = absolute - before;
      // The counts above led to this leaf, yet it has no such key. The walk halts and reports the
      // number as not found.
      if (k < 1 || k > n) return TDescend::Halt();
      page.Copy(at);
      pos.Number = number;
      pos.KeyCounter = k;
      pos.Sequence = absolute;
      found = true;
      return TDescend::None();
    }
    for (std::int32_t k = 1; k <= n; ++k) {
      const std::int32_t count = at.GetLowerKeyCount(k);
      // Takes the first entry whose running total reaches the target. For counts 40, 30, 25 and
      // target 55, entry 1 is passed with `before` at 40, and entry 2 is taken because 55 is not
      // above 70. `before` is carried down to the next level.
      if (absolute <= before + count) return TDescend::Into(k);
      before += count;
    }
    return TDescend::Halt();
  });
  if (end == TWalkEnd::kStartOver) retry = true;
  return found;
}

bool TIndexTree::SetToSequenceNumber(std::int32_t target) {
  for (;;) {
    // Turns a number within the range into one within the tree. With a range from 5 to 9, target 3
    // becomes 7, while target 6 would be 10 and is refused. A begin number of 0 marks an empty
    // range.
    const std::int32_t offset = range_in_effect_ ? begin_sequence_number_ - 1 : 0;
    if (target < 1) return false;
    // Widened: a target near the largest integer must not overflow.
    if (range_in_effect_ &&
        (begin_sequence_number_ == 0 || std::int64_t{target} + offset > end_sequence_number_)) {
      return false;
    }
    TLeafPos pos;
    bool retry = false;
    if (!PositionOnSequence(target + offset, pos, retry)) {
      if (retry) continue;
      return false;
    }
    TakePosition(pos);
    bof_ = eof_ = false;
    return true;
  }
}

// ---------------------------------------------------------------------------
// Range

void TIndexTree::SetBeginKey(const std::uint8_t* key) {
  // Clears the whole buffer first, so a null key leaves no trace of the previous bound. A key
  // given must have at least key_size_ bytes.
  std::fill(begin_buffer_.begin(), begin_buffer_.end(), 0);
  if (key != nullptr) std::memcpy(begin_buffer_.data(), key, static_cast<std::size_t>(key_size_));
}

void TIndexTree::SetEndKey(const std::uint8_t* key) {
  std::fill(end_buffer_.begin(), end_buffer_.end(), 0);
  if (key != nullptr) std::memcpy(end_buffer_.data(), key, static_cast<std::size_t>(key_size_));
}

// Changes only the flag. The sequence numbers of the range still have to be worked out by
// CalculateRangeSequenceNumbers, because RecordNumber and SetToSequenceNumber use the stored
// values.
void TIndexTree::ActivateRange() { range_in_effect_ = true; }

void TIndexTree::ClearRange() {
  std::fill(begin_buffer_.begin(), begin_buffer_.end(), 0);
  std::fill(end_buffer_.begin(), end_buffer_.end(), 0);
  range_in_effect_ = false;
  begin_sequence_number_ = 1;
  end_sequence_number_ = 0;
}

std::int32_t TIndexTree::RangeRecordCount() const {
  if (begin_sequence_number_ == 0 || end_sequence_number_ == 0) return 0;
  return std::max(0, end_sequence_number_ - begin_sequence_number_ + 1);
}

void TIndexTree::CalculateRangeSequenceNumbers() {
  for (;;) {
    if (!range_in_effect_) {
      std::int32_t count = 0;
      if (!CountAllKeys(count)) continue;
      begin_sequence_number_ = count > 0 ? 1 : 0;
      end_sequence_number_ = count;
      return;
    }
    // Zeros are stored first, so that each early return below leaves an empty range and not the
    // numbers of the previous one.
    begin_sequence_number_ = 0;
    end_sequence_number_ = 0;
    if (comparer_.CompareKeys(begin_buffer_.data(), end_buffer_.data()) > 0) return;
    TLeafPos first;
    bool equal = false;
    bool retry = false;
    if (!Descend(begin_buffer_.data(), 0, TLeafSearch::kNearest, first, equal)) continue;
    if (!first.Valid()) return;
    bool found = true;
    if (comparer_.CompareKeys(first.Key(), begin_buffer_.data()) < 0) found = Step(first, true, retry);
    if (retry) continue;
    if (!found || !InRange(first.Key())) return;
    TLeafPos last;
    // If this second descent is interrupted, the first is repeated as well, so both ends are taken
    // from the same attempt.
    if (!Descend(end_buffer_.data(), 0, TLeafSearch::kLastNotAbove, last, equal)) continue;
    found = true;
    if (comparer_.CompareKeys(last.Key(), end_buffer_.data()) > 0) found = Step(last, false, retry);
    if (retry) continue;
    if (!found || !InRange(last.Key())) return;
    // With keys 10 to 50 in tens and a range from 15 to 45, the ends are 20 and 40, with sequence
    // numbers 2 and 4, and RangeRecordCount gives 3. Entry tests have no influence on these
    // numbers.
    begin_sequence_number_ = first.Sequence;
    end_sequence_number_ = last.Sequence;
    return;
  }
}

void TIndexTree::SetBitsUpToKey(const std::uint8_t* begin_key, const std::uint8_t* end_key, TDataBitmap& bitmap) {
  // Holds only the bits this call has set itself. After an interruption these are cleared again,
  // while bits that were set beforehand are kept.
  std::vector<std::int32_t> set;
  for (;;) {
    for (std::int32_t record : set) bitmap.ClearBit(record);
    set.clear();
    TLeafPos pos;
    bool equal = false;
    bool retry = false;
    // Only the keys matter here, not their place: no leaf walk for the
    // sequence number of a tree without lower-key counts.
    if (!Descend(begin_key, 0, TLeafSearch::kNearest, pos, equal, false)) continue;
    if (!pos.Valid()) return;
    bool found = true;
    if (comparer_.CompareKeys(pos.Key(), begin_key) < 0) found = Step(pos, true, retry);
    while (found && comparer_.CompareKeys(pos.Key(), end_key) <= 0) {
      const std::int32_t record = pos.Record();
      if (record >= 1 && record <= bitmap.BitCount() && !bitmap.BitSet(record)) {
        bitmap.SetBit(record);
        set.push_back(record);
      }
      found = Step(pos, true, retry);
    }
    if (retry) continue;
    return;
  }
}

std::int32_t TIndexTree::CountConsecutiveRecords(std::int32_t limit, TReadDirection direction) const {
  if (!HasPosition() || limit <= 0) return 0;
  const bool forward = direction == TReadDirection::Forward;
  std::int32_t count = 1;
  std::int32_t i = cur_key_counter_;
  const std::int32_t n = current_page_->NumberOfKeys();
  while (count < limit) {
    const std::int32_t j = forward ? i + 1 : i - 1;
    if (j < 1 || j > n) break;
    // Computed in 64 bits, so the largest record number plus 1 does not overflow. From record 7
    // with 8, 9, 12 following, the count is 3, the current entry included; entries on other pages
    // are not looked at.
    const std::int64_t expected = std::int64_t{current_page_->GetRecordNumber(i)} + (forward ? 1 : -1);
    if (current_page_->GetRecordNumber(j) != expected) break;
    ++count;
    i = j;
  }
  return count;
}

void TIndexTree::ListRecordsAhead(std::int32_t limit, TReadDirection direction,
                                  std::vector<std::int32_t>& numbers) const {
  numbers.clear();
  if (!HasPosition() || limit <= 0 || direction == TReadDirection::None) return;
  const TPage& page = *current_page_;
  const std::int32_t step = direction == TReadDirection::Forward ? 1 : -1;
  const std::int32_t n = page.NumberOfKeys();
  for (std::int32_t j = cur_key_counter_ + step;
       j >= 1 && j <= n && static_cast<std::int32_t>(numbers.size()) < limit; j += step) {
    // Keys are in order, so once one lies past the range in the direction of reading, the rest do
    // too, and the list can end there.
    if (!InRange(page.GetKey(j))) break;
    numbers.push_back(page.GetRecordNumber(j));
  }
}

}  // namespace vedrix
