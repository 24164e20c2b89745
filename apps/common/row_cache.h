// TRowCache: the rows a grid shows, read through a view of its own. The
// view is a second dataset over the same records in the same order as the
// dataset the application navigates (a second cursor on the same table); the
// cache alone moves it. The application's dataset, on which the program's
// scroll and change events hang, is never touched while rows are read.
//
// Rows are read in pages of PageSize() rows: each cached row holds its
// bookmark (valid in both datasets, as they share the records) and the
// display text of every column. At most MaxPages() pages stay cached, the
// least recently used page going first. Invalidate() forgets everything
// (after a change of the records); the next read refreshes the view.
//
// A result that cannot be opened a second time without running its
// statement again (an SQL console's query) is read through the
// application's dataset itself (TRowSource::ApplicationDataSet): every read
// that has to move it puts it back on the record it stood on, with its
// controls disabled meanwhile, so its data links see one dataset change
// and no scroll. Such a dataset's scroll events do fire during a read; it
// is read only in browse mode (rows not cached yet show empty while it is
// edited) and is not refreshed by Invalidate (it told of the change).
//
// Thread-compatible: one thread at a time (the program's main thread).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/dataset.h"

namespace vedrix::qt {

struct TCachedRow {
  TBookmark Bookmark;
  std::vector<std::string> Texts;  // display text per column, Windows-1252
};

// What the cache reads through: a view of its own, or the application's
// dataset itself (see above).
enum class TRowSource { OwnView, ApplicationDataSet };

class TRowCache {
 public:
  // `view` must be open and stay alive as long as the cache; `columns`
  // names its fields in grid order.
  TRowCache(TDataSet& view, std::vector<std::string> columns, int page_size = 64, int max_pages = 16,
            TRowSource source = TRowSource::OwnView);
  TRowCache(const TRowCache&) = delete;
  TRowCache& operator=(const TRowCache&) = delete;

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::string& ColumnName(int column) const { return columns_.at(static_cast<std::size_t>(column)); }
  // Number of rows (read from the view once per Invalidate).
  int RowCount();
  // Row `row` (0-based, below RowCount()); the reference is valid until the
  // next Row, RowOf or Invalidate.
  const TCachedRow& Row(int row);
  // The row of `bookmark`, or -1 when the view has no such record. Found in
  // the cached pages when it is there, else by positioning the view.
  int RowOf(const TBookmark& bookmark);
  // Forgets rows and count; the view is refreshed before the next read.
  void Invalidate();

  int PageSize() const { return page_size_; }
  int MaxPages() const { return max_pages_; }
  // Counters: rows read into the cache, and records the view stepped over
  // while positioning for a read (both since construction or ResetCounters).
  std::int64_t RowsRead() const { return rows_read_; }
  std::int64_t RowsStepped() const { return rows_stepped_; }
  void ResetCounters() { rows_read_ = rows_stepped_ = 0; }
  // True while the cache moves the application's dataset it reads through
  // (its data links then hear of a change the cache made itself).
  bool Reading() const { return reading_ > 0; }

 private:
  using TPage = std::vector<TCachedRow>;
  class TKeepPosition;
  bool Shared() const { return source_ == TRowSource::ApplicationDataSet; }
  // The dataset may be moved to read rows.
  bool CanMove() const;
  void Prepare();
  TPage& Page(int page);
  // Moves the view onto row `row`; its position is then known.
  void MoveViewTo(int row);
  void ReadActive(TCachedRow& row);

  TDataSet& view_;
  TRowSource source_;
  int reading_ = 0;  // nested reads through the application's dataset
  std::vector<std::string> columns_;
  std::vector<TField*> fields_;  // null: the dataset has no such field now
  int page_size_;
  int max_pages_;
  int row_count_ = -1;
  int view_row_ = -1;  // 0-based row the view stands on; -1 unknown
  bool stale_ = false;  // the view must be refreshed before it is read
  std::unordered_map<int, TPage> pages_;
  std::list<int> recent_;  // page numbers, most recently used first
  std::int64_t rows_read_ = 0;
  std::int64_t rows_stepped_ = 0;
  TCachedRow missing_row_;  // what a row the view lost meanwhile shows
  TPage unread_page_;       // what a page shows that cannot be read now
};

}  // namespace vedrix::qt
