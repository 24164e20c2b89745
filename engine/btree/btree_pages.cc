// Page access of the B-tree: pinned visits, private copies, and the change
// set that carries an insert or delete into the cache in one step.
#include <algorithm>
#include <cstring>

#include "engine/btree/btree_internal.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// Gives the B-tree its access to pages and carries changes back to the cache. Reads go through
// PinPage, which answers false when the caller has to start again from the root and raises when
// the damage is real. A TChange pins each page it touches once, edits private copies, and lets
// Commit write the dirty ones, the pending counts, the root and the free chain head. Until then
// the cached pages keep their contents, and a change that ends without Commit gives back the pages
// it appended. The btree_detail helpers search within one page and move whole entries between
// pages.
TIndexTree::TIndexTree(TDataTable& table, std::uint8_t index_pos, TBufferCursor* data_cursor)
    : table_(table),
      index_pos_(index_pos),
      data_cursor_(data_cursor),
      definition_(table.Headers().GetIndexDefinition(index_pos)),
      key_size_(definition_.KeySize),
      comparer_(table, index_pos),
      current_page_(NewPage()),
      begin_buffer_(kMaxIndexKeySize + 4, 0),
      end_buffer_(kMaxIndexKeySize + 4, 0) {
  // The upper limit is also the size of begin_buffer_ and end_buffer_, so a key of the accepted
  // size fits either of them.
  if (key_size_ <= 0 || key_size_ > kMaxIndexKeySize + 4) RaiseCorrupt();
}

TIndexTree::~TIndexTree() = default;

// Keys still waiting in the deferred work count as content, so a tree without a root page is not
// empty while some are held. They are only looked for here, not applied.
bool TIndexTree::IsEmpty() const {
  if (RootPageNumber() != 0) return false;
  const TDeferredIndexWork* deferred = table_.DeferredIndexWork();
  return deferred == nullptr || !deferred->Holds(index_pos_);
}

void TIndexTree::TakeDeferredKeys() {
  if (TDeferredIndexWork* deferred = table_.DeferredIndexWork()) deferred->Apply(index_pos_);
}

std::unique_ptr<TPage> TIndexTree::NewPage() const { return table_.Blocks().CreatePage(index_pos_); }

void TIndexTree::RaiseCorrupt() const { IndexFile().RaiseBuffersCorrupt(); }

void TIndexTree::RaiseKeyViolation() const {
  // Slot 0 carries no name of its own: the message names it "Primary".
  const bool unnamed = definition_.IndexName.empty();
  IndexFile().RaiseTableError(VEDRIX_KEYVIOL, unnamed ? std::string(kPrimaryIndexErrorName) : definition_.IndexName);
}

// Returns only when change detection reports that the table moved, and the caller must then drop
// what it has read and begin again at the root. Without a data cursor there is nothing to detect
// with, so it raises at once.
void TIndexTree::StartOverOrRaiseCorrupt() {
  // The data file's stamp is what every writer renews: when it moved, the
  // damage is a half-seen change of another process, and the check also
  // drops the caches that hold it.
  if (data_cursor_ == nullptr || !table_.Blocks().PerformChangeDetection()) RaiseCorrupt();
}

// Pins page `number`, giving up whatever `pin` held before. False means start over from the root,
// with no error raised; a page number outside the file, a page that does not decode and an unknown
// page type first go through StartOverOrRaiseCorrupt.
bool TIndexTree::PinPage(std::int32_t number, TPagePin& pin) {
  pin.Release();
  if (number < 1 || number > table_.Headers().PhysicalPagesUsed()) {
    StartOverOrRaiseCorrupt();
    return false;
  }
  try {
    if (!table_.Blocks().GetPage(data_cursor_, index_pos_, number, pin)) return false;
  } catch (const EVEDRIXEngineError& error) {
    // The page read from disk did not decode (the cache kept nothing of it).
    if (error.ErrorCode() != IndexFile().BuffersCorruptCode()) throw;
    StartOverOrRaiseCorrupt();
    return false;
  }
  ++page_visits_;
  if (pin->PageType() > kPageRootLeaf) {
    // The pin is given up before change detection, which may drop the caches this page belongs to.
    pin.Release();
    StartOverOrRaiseCorrupt();
    return false;
  }
  return true;
}

// The copy outlives the pin, which ends on return. On false `into` is left as it was.
bool TIndexTree::ReadPage(std::int32_t number, TPage& into) {
  TPagePin pin;
  if (!PinPage(number, pin)) return false;
  into.Copy(*pin);
  return true;
}

// ---------------------------------------------------------------------------
// In-page searches and entry moves

namespace btree_detail {

namespace {

// One binary search over the keys of a page. On a key equal to `key` it
// stops there (Equal, Hit). Otherwise every key before position Low
// compares below `key` and every key after High above it (High = Low - 1).
struct TPageSearch {
  bool Equal = false;
  std::int32_t Hit = 0;
  std::int32_t Low = 1;
  std::int32_t High = 0;
};

// With keys 10, 20, 30, 40 and a search for 25, middle 2 moves Low to 3, then middle 3 moves High
// to 2. The loop ends with Low = 3 and High = 2, the two neighbours of the missing key. The page's
// keys must be in ascending order.
TPageSearch SearchPage(const TKeyComparer& comparer, const TPage& page, const std::uint8_t* key,
                       std::int32_t length) {
  TPageSearch search;
  search.High = page.NumberOfKeys();
  while (search.Low <= search.High) {
    const std::int32_t middle = (search.Low + search.High) / 2;
    const int c = comparer.CompareKeys(page.GetKey(middle), key, length);
    if (c == 0) {
      search.Equal = true;
      search.Hit = middle;
      return search;
    }
    if (c < 0) {
      search.Low = middle + 1;
    } else {
      search.High = middle - 1;
    }
  }
  return search;
}

}  // namespace

std::int32_t SearchLastNotAbove(const TKeyComparer& comparer, const TPage& page, const std::uint8_t* key,
                                std::int32_t length, bool& equal) {
  const TPageSearch search = SearchPage(comparer, page, key, length);
  equal = search.Equal;
  if (search.Equal) return search.Hit;
  // High is 0 when every key is above the one sought or the page is empty; entry 1 is answered in
  // both cases, so on an empty page the result names no entry.
  return search.High == 0 ? 1 : search.High;
}

std::int32_t SearchFirstNotBelow(const TKeyComparer& comparer, const TPage& page, const std::uint8_t* key,
                                 std::int32_t length, bool& equal) {
  const TPageSearch search = SearchPage(comparer, page, key, length);
  equal = search.Equal;
  if (search.Equal) return search.Hit;
  // Low runs one past the last entry when every key is below the one sought and is pulled back to
  // the last. An empty page gives 0.
  return search.Low > page.NumberOfKeys() ? page.NumberOfKeys() : search.Low;
}

std::vector<std::uint8_t> KeyCopy(const TPage& page, std::int32_t key_counter) {
  const std::uint8_t* key = page.GetKey(key_counter);
  return std::vector<std::uint8_t>(key, key + page.KeySize());
}

std::vector<std::uint8_t> TakeEntries(const TPage& from, std::int32_t first, std::int32_t count) {
  const std::size_t entry_size = static_cast<std::size_t>(from.KeyFormat().EntrySize());
  std::vector<std::uint8_t> bytes(entry_size * static_cast<std::size_t>(std::max(count, 0)));
  // One memcpy is enough because expanded entries lie one after the other, starting at the key of
  // `first`. A negative count gives no bytes.
  if (count > 0) std::memcpy(bytes.data(), from.GetKey(first), bytes.size());
  return bytes;
}

// `entries` must not point into `page` itself, since memcpy does not allow overlap; bytes from
// TakeEntries are a separate buffer.
void SetEntries(TPage& page, const std::uint8_t* entries, std::int32_t count) {
  const std::size_t entry_size = static_cast<std::size_t>(page.KeyFormat().EntrySize());
  page.SetNumberOfKeys(static_cast<std::uint16_t>(count));
  if (count > 0) std::memcpy(page.GetKey(1), entries, entry_size * static_cast<std::size_t>(count));
  for (std::int32_t i = 1; i <= count; ++i) {
    page.SetLeadCount(i, page.CalcLeadCount(i));
    page.SetTrailCount(i, page.CalcTrailCount(i));
  }
  // Comes after the loop because the size depends on the lead and trail counts just set.
  page.CalculateCompressedSize();
  page.SetIsDirty(true);
}

void UpdateParentSeparator(TIndexTree::TChange& change, const std::uint8_t* key) {
  const std::int32_t saved_level = change.Level;
  // With key counters 4, 1, 1 at levels 1 to 3 and a start at level 3, entry 1 of the level 2 page
  // is updated, then entry 4 of the root, where the climb ends because 4 is not the first entry. A
  // parent page of 0 marks the root.
  while (change.KeyCounter() == 1 && change.ParentPage() != 0) {
    // The parent must be fetched before LevelUp, because ParentPage() answers for the current
    // level.
    TPage& parent = change.Fetch(change.ParentPage());
    change.LevelUp();
    if (change.KeyCounter() == 0) change.KeyCounter() = 1;
    parent.UpdateKey(key, change.KeyCounter());
  }
  change.Level = saved_level;
}

}  // namespace btree_detail

// ---------------------------------------------------------------------------
// TChange

TIndexTree::TChange::TChange(TIndexTree& tree) : tree_(tree), root_(tree.RootPageNumber()) {
  TIndexHeader header;
  tree.table_.Headers().GetIndexHeader(header);
  // A head naming the append position is an empty chain written another way.
  free_head_ = header.NextFreePage == header.NextEndingPage ? 0 : header.NextFreePage;
  // The append position and dirty flag as they were before the change, which the destructor needs
  // to undo appends.
  saved_next_ending_ = header.NextEndingPage;
  saved_header_dirty_ = header.IsDirty;
}

TIndexTree::TChange::~TChange() {
  // Pins go first, so that this change holds none on an appended page when the page count is set
  // back below.
  ReleasePins();
  // The copies serve the tree's next change or position.
  for (TWork& work : pages_) {
    if (work.Copy && tree_.spare_pages_.size() < kSparePages) tree_.spare_pages_.push_back(std::move(work.Copy));
  }
  if (!committed_ && appended_) tree_.table_.Blocks().RestoreIndexPageCount(saved_next_ending_, saved_header_dirty_);
}

void TIndexTree::TChange::ReleasePins() {
  for (TWork& work : pages_) work.Pinned.Release();
}

void TIndexTree::TChange::RaiseTableFull() const { tree_.IndexFile().RaiseTableError(VEDRIX_TABLEFULL); }

void TIndexTree::TChange::LevelDown() {
  // Keeps Level within the two stacks and ends a descent through a damaged tree whose links form a
  // loop.
  if (Level >= kMaxIndexLevels) tree_.RaiseCorrupt();
  ++Level;
}

// Finds or adds the change's single record of a page, so that all edits to it meet in one place.
// The returned reference lasts only until the next page is added, as pages_ may then move; the
// TPage behind it does not move. Unlike TIndexTree::PinPage, there is no starting over here: a
// page that cannot be had raises.
TIndexTree::TChange::TWork& TIndexTree::TChange::Pin(std::int32_t number) {
  for (TWork& work : pages_) {
    if (work.Number == number) return work;
  }
  TWork work;
  work.Number = number;
  if (!tree_.table_.Blocks().GetPage(nullptr, tree_.index_pos_, number, work.Pinned)) tree_.RaiseCorrupt();
  ++tree_.page_visits_;
  if (work.Pinned->PageType() > kPageRootLeaf) tree_.RaiseCorrupt();
  pages_.push_back(std::move(work));
  return pages_.back();
}

TPage& TIndexTree::TChange::CopyOf(TWork& work) {
  if (!work.Copy) {
    if (tree_.spare_pages_.empty()) {
      work.Copy = tree_.NewPage();
    } else {
      work.Copy = std::move(tree_.spare_pages_.back());
      tree_.spare_pages_.pop_back();
    }
    work.Copy->Copy(*work.Pinned);
    // Counts recorded while the page was only read are folded in now. Commit does not look at
    // PendingCounts once a copy exists, so they would otherwise be lost.
    for (const auto& [key_counter, delta] : work.PendingCounts) {
      work.Copy->SetLowerKeyCount(key_counter, work.Copy->GetLowerKeyCount(key_counter) + delta);
    }
    work.PendingCounts.clear();
  }
  return *work.Copy;
}

TPage& TIndexTree::TChange::Fetch(std::int32_t number) {
  // The range is checked here rather than in Pin, because Allocate also uses Pin to append a page
  // at the end of the file.
  if (number < 1 || number > tree_.table_.Headers().PhysicalPagesUsed()) tree_.RaiseCorrupt();
  return CopyOf(Pin(number));
}

const TPage& TIndexTree::TChange::Peek(std::int32_t number) {
  if (number < 1 || number > tree_.table_.Headers().PhysicalPagesUsed()) tree_.RaiseCorrupt();
  TWork& work = Pin(number);
  // A reference to the pinned page goes on showing the cached contents if the page is fetched
  // later; call Peek again to see the copy.
  return work.Copy ? *work.Copy : *work.Pinned;
}

void TIndexTree::TChange::AddLowerKeyCount(std::int32_t number, std::int32_t key_counter, std::int32_t delta) {
  TWork& work = Pin(number);
  if (work.Copy) {
    work.Copy->SetLowerKeyCount(key_counter, work.Copy->GetLowerKeyCount(key_counter) + delta);
  } else {
    work.PendingCounts.emplace_back(key_counter, delta);
  }
}

// With a free chain 9, 4 the first call gives page 9, the second page 4, and the third appends.
// The chain head moves only in this change until Commit writes it to the header.
TPage& TIndexTree::TChange::Allocate() {
  TPage* page;
  if (free_head_ != 0) {
    const std::int32_t number = free_head_;
    if (number < 1 || number > tree_.table_.Headers().PhysicalPagesUsed()) tree_.RaiseCorrupt();
    page = &CopyOf(Pin(number));
    // Read before Initialize below resets the page.
    const std::int32_t next = page->RightNumber();
    // A link out of the file or back to itself, or a page on the chain that
    // holds keys (a cycle back into the tree), is a damaged chain.
    if (next < 0 || next > tree_.table_.Headers().PhysicalPagesUsed() || next == number || page->NumberOfKeys() != 0) {
      tree_.RaiseCorrupt();
    }
    free_head_ = next;
  } else {
    TIndexHeader header;
    // Read afresh on each append, since an earlier append in the same change may have moved the
    // position.
    tree_.table_.Headers().GetIndexHeader(header);
    const std::int32_t number = header.NextEndingPage;
    // The append is taken back by the destructor unless the change commits.
    appended_ = true;
    page = &CopyOf(Pin(number));
  }
  page->Initialize(tree_.index_pos_);
  page->SetIsDirty(true);
  return *page;
}

// `page` must be a copy owned by this change, as Commit writes nothing else. With the head at 4,
// freeing page 9 links 9 to 4 and makes 9 the head, so the right link has to be set before
// free_head_ changes.
void TIndexTree::TChange::Free(TPage& page) {
  page.SetNumberOfKeys(0);
  page.SetCompressedSize(0);
  page.SetLeftNumber(0);
  page.SetRightNumber(free_head_);
  free_head_ = page.Number();
  page.SetIsDirty(true);
}

// A copy already contains the pending deltas. For a page only read they are added here, and one
// entry may have several: a cached count of 40 with two deltas of +1 gives 42.
std::int64_t TIndexTree::TChange::LowerKeyCountAfter(const TWork& work, std::int32_t key_counter) {
  if (work.Copy) return work.Copy->GetLowerKeyCount(key_counter);
  std::int64_t count = work.Pinned->GetLowerKeyCount(key_counter);
  for (const auto& [entry, delta] : work.PendingCounts) {
    if (entry == key_counter) count += delta;
  }
  return count;
}

std::int64_t TIndexTree::TChange::TotalAfter(const TWork& work) {
  if (work.Copy) return work.Copy->TotalLowerKeyCount();
  std::int64_t total = work.Pinned->TotalLowerKeyCount();
  for (const auto& pending : work.PendingCounts) total += pending.second;
  return total;
}

void TIndexTree::TChange::CheckPagesToWrite() {
  const auto find = [this](std::int32_t number) -> const TWork* {
    for (const TWork& work : pages_) {
      if (work.Number == number) return &work;
    }
    return nullptr;
  };
  const auto page_of = [](const TWork& work) -> const TPage& { return work.Copy ? *work.Copy : *work.Pinned; };
  const TKeyComparer& comparer = tree_.comparer_;
  const bool counts = !tree_.definition_.NoKeyStatistics;
  // Only dirty copies are examined in their own right. Pages merely read still serve as neighbours
  // and children, through find and page_of.
  for (const TWork& work : pages_) {
    if (!work.Copy || !work.Copy->IsDirty()) continue;
    const TPage& page = *work.Copy;
    const std::int32_t n = page.NumberOfKeys();
    if (n == 0) continue;  // freed
    if (page.PageDataOverflowed()) RaiseCorrupt();
    for (std::int32_t i = 2; i <= n; ++i) {
      // Equal keys are rejected as well, because the order must be strict.
      if (comparer.CompareKeys(page.GetKey(i - 1), page.GetKey(i)) >= 0) RaiseCorrupt();
    }
    if (const TWork* right = page.RightNumber() != 0 ? find(page.RightNumber()) : nullptr) {
      const TPage& next = page_of(*right);
      if (next.LeftNumber() != work.Number) RaiseCorrupt();
      if (next.NumberOfKeys() > 0 && comparer.CompareKeys(page.GetKey(n), next.GetKey(1)) >= 0) RaiseCorrupt();
    }
    if (const TWork* left = page.LeftNumber() != 0 ? find(page.LeftNumber()) : nullptr) {
      if (page_of(*left).RightNumber() != work.Number) RaiseCorrupt();
    }
    if (!IsBranchPage(page.PageType())) continue;
    for (std::int32_t i = 1; i <= n; ++i) {
      const TWork* child = find(page.GetRecordNumber(i));
      // A child the change never touched is not read in for the check.
      if (child == nullptr) continue;
      const TPage& child_page = page_of(*child);
      if (child_page.NumberOfKeys() == 0 || comparer.CompareKeys(page.GetKey(i), child_page.GetKey(1)) != 0) {
        RaiseCorrupt();
      }
      // An index defined without key statistics has its lower-key counts left out of the
      // comparison.
      if (counts && LowerKeyCountAfter(work, i) != TotalAfter(*child)) RaiseCorrupt();
    }
  }
}

void TIndexTree::TChange::Commit() {
#ifndef NDEBUG
  // Runs before the first write, so a raise here leaves the cached pages as they were.
  CheckPagesToWrite();
#endif
  // Nothing below can fail for want of a read: every page is pinned.
  for (TWork& work : pages_) {
    // The journal of the next flush takes the page's old bytes from here.
    if (!work.Copy ? !work.PendingCounts.empty() : work.Copy->IsDirty()) work.Pinned->KeepOldImage();
    if (!work.Copy) {
      // Only counts changed: straight into the pinned page.
      for (const auto& [key_counter, delta] : work.PendingCounts) {
        work.Pinned->SetLowerKeyCount(key_counter, work.Pinned->GetLowerKeyCount(key_counter) + delta);
      }
      continue;
    }
    // A copy that was fetched but not marked dirty is dropped, so whoever edits a copy must see
    // that it is marked dirty.
    if (!work.Copy->IsDirty()) continue;
    work.Pinned->Copy(*work.Copy);
    work.Pinned->SetIsDirty(true);
  }
  // The root and chain head follow the pages they name, so the header is set only once those pages
  // hold their new contents.
  tree_.table_.Headers().SetRootPageNumber(tree_.index_pos_, root_);
  tree_.table_.Headers().SetNextFreePageNumber(free_head_);
  // From here on the destructor leaves the appended pages in the file.
  committed_ = true;
  ReleasePins();
  // The position's copy may show the tree as it was: refreshed before the
  // next step.
  tree_.position_stale_ = true;
}

}  // namespace vedrix
