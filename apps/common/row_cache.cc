// Reading pages of rows through the cache's own view.
#include "apps/common/row_cache.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vedrix::qt {

// Around a read through the application's dataset: its controls are
// disabled and it goes back to its record afterwards. Nested reads share
// the outermost one's.
class TRowCache::TKeepPosition {
 public:
  explicit TKeepPosition(TRowCache& cache) : cache_(cache) {
    if (!cache_.Shared()) return;
    if (cache_.reading_++ > 0) return;
    outermost_ = true;
    bookmark_ = cache_.view_.GetBookmark();
    cache_.view_.DisableControls();
  }
  ~TKeepPosition() {
    if (!cache_.Shared()) return;
    if (outermost_) {
      cache_.view_row_ = -1;
      try {
        if (!bookmark_.empty() && cache_.view_.BookmarkValid(bookmark_)) cache_.view_.GotoBookmark(bookmark_);
      } catch (...) {
        // The record went meanwhile: the dataset stays where the read left it.
      }
      try {
        cache_.view_.EnableControls();
      } catch (...) {
        // A link that failed on the change notice is no reason to stop the read.
      }
    }
    --cache_.reading_;
  }
  TKeepPosition(const TKeepPosition&) = delete;
  TKeepPosition& operator=(const TKeepPosition&) = delete;

 private:
  TRowCache& cache_;
  TBookmark bookmark_;
  bool outermost_ = false;
};

TRowCache::TRowCache(TDataSet& view, std::vector<std::string> columns, int page_size, int max_pages,
                     TRowSource source)
    : view_(view),
      source_(source),
      columns_(std::move(columns)),
      page_size_(std::max(page_size, 1)),
      max_pages_(std::max(max_pages, 1)) {
  for (const std::string& name : columns_) fields_.push_back(&view_.FieldByName(name));
}

bool TRowCache::CanMove() const { return !Shared() || view_.State() == TDataSetState::dsBrowse; }

void TRowCache::Invalidate() {
  pages_.clear();
  recent_.clear();
  row_count_ = -1;
  view_row_ = -1;
  stale_ = true;
}

void TRowCache::Prepare() {
  if (!stale_) return;
  if (Shared()) {
    // The dataset told of the change itself; a reopened one has new fields.
    for (std::size_t i = 0; i < columns_.size(); ++i) fields_[i] = view_.FindField(columns_[i]);
  } else {
    view_.Refresh();
  }
  stale_ = false;
  view_row_ = -1;
}

int TRowCache::RowCount() {
  if (row_count_ < 0) {
    Prepare();
    row_count_ = view_.RecordCount();
  }
  return row_count_;
}

void TRowCache::MoveViewTo(int row) {
  int count = RowCount();
  // Start from whichever known place is nearest: where the view stands, the
  // first record or the last.
  int from_current = view_row_ >= 0 ? std::abs(row - view_row_) : count + 1;
  int from_first = row;
  int from_last = count - 1 - row;
  if (from_current <= from_first && from_current <= from_last) {
    rows_stepped_ += std::abs(view_.MoveBy(row - view_row_));
  } else if (from_first <= from_last) {
    view_.First();
    rows_stepped_ += std::abs(view_.MoveBy(row));
  } else {
    view_.Last();
    rows_stepped_ += std::abs(view_.MoveBy(row - (count - 1)));
  }
  view_row_ = row;
}

void TRowCache::ReadActive(TCachedRow& row) {
  row.Bookmark = view_.GetBookmark();
  row.Texts.clear();
  row.Texts.reserve(fields_.size());
  for (TField* field : fields_) row.Texts.push_back(field != nullptr ? field->DisplayText() : std::string());
  ++rows_read_;
}

TRowCache::TPage& TRowCache::Page(int page) {
  auto found = pages_.find(page);
  if (found != pages_.end()) {
    recent_.remove(page);
    recent_.push_front(page);
    return found->second;
  }
  Prepare();
  if (!CanMove()) {
    // The application's dataset is being edited: moving it would post.
    unread_page_.clear();
    return unread_page_;
  }
  int first = page * page_size_;
  int last = std::min(first + page_size_, RowCount());
  TPage rows(static_cast<std::size_t>(std::max(last - first, 0)));
  if (!rows.empty()) {
    TKeepPosition keep(*this);
    MoveViewTo(first);
    for (int r = first; r < last; ++r) {
      if (r > first) {
        if (view_.MoveBy(1) != 1) {
          // The view has fewer records than counted: the records changed
          // behind the cache. Keep what was read; the rest shows empty.
          view_row_ = -1;
          rows.resize(static_cast<std::size_t>(r - first));
          break;
        }
        view_row_ = r;
        ++rows_stepped_;
      }
      ReadActive(rows[static_cast<std::size_t>(r - first)]);
    }
  }
  while (static_cast<int>(pages_.size()) >= max_pages_ && !recent_.empty()) {
    pages_.erase(recent_.back());
    recent_.pop_back();
  }
  recent_.push_front(page);
  return pages_.emplace(page, std::move(rows)).first->second;
}

const TCachedRow& TRowCache::Row(int row) {
  if (row < 0 || row >= RowCount()) throw std::out_of_range("row outside the dataset");
  TPage& page = Page(row / page_size_);
  std::size_t index = static_cast<std::size_t>(row % page_size_);
  if (index >= page.size()) return missing_row_;
  return page[index];
}

int TRowCache::RowOf(const TBookmark& bookmark) {
  if (bookmark.empty()) return -1;
  for (const auto& [number, page] : pages_) {
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (page[i].Bookmark == bookmark) return number * page_size_ + static_cast<int>(i);
    }
  }
  Prepare();
  if (Shared() && !view_.IsEmpty() && view_.CompareBookmarks(view_.GetBookmark(), bookmark) == 0) {
    // The application's own record: its number needs no move.
    int recno = view_.RecNo();
    if (recno > 0) return recno - 1;
  }
  if (!CanMove() || !view_.BookmarkValid(bookmark)) return -1;
  TKeepPosition keep(*this);
  view_.GotoBookmark(bookmark);
  int recno = view_.RecNo();
  if (recno > 0) {
    view_row_ = recno - 1;
    return view_row_;
  }
  // The view cannot number its records: walk from the first one.
  view_.First();
  for (int r = 0; !view_.Eof(); ++r) {
    if (view_.CompareBookmarks(view_.GetBookmark(), bookmark) == 0) {
      view_row_ = r;
      return r;
    }
    view_.Next();
    ++rows_stepped_;
  }
  view_row_ = -1;
  return -1;
}

}  // namespace vedrix::qt
