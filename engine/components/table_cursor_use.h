// The cursor one table operation works on: the open table's own cursor, or
// a temporary cursor on the table that lives for the operation, opened only
// when asked. A temporary cursor comes from the database's directory, so on
// a remote session it is a cursor on the server. The dataset's database flag of the operation is held for the
// same time. Both are released when the scope ends, also on failure; the
// table's own cursor is never closed here.
//
// Thread-compatible: one thread at a time (the table's).
#pragma once

#include <memory>

namespace vedrix {

class TCursorInterface;
class TVEDRIXTable;

struct TTableCursorOptions {
  int Flag = 3;            // database flag held for the operation
  bool Open = false;       // open a temporary cursor
  bool Exclusive = false;  // a temporary cursor's share mode
  bool UseOwn = true;      // take the open table's cursor when there is one
};

class TTableCursorUse {
 public:
  TTableCursorUse(TVEDRIXTable& table, const TTableCursorOptions& options);
  ~TTableCursorUse();
  TTableCursorUse(const TTableCursorUse&) = delete;
  TTableCursorUse& operator=(const TTableCursorUse&) = delete;

  TCursorInterface& Cursor() const { return *cursor_; }
  // Whether the cursor is the open table's own.
  bool Own() const { return temporary_ == nullptr; }

 private:
  void Release() noexcept;

  TVEDRIXTable& table_;
  int flag_;
  bool flag_was_set_ = false;
  std::unique_ptr<TCursorInterface> temporary_;
  TCursorInterface* cursor_ = nullptr;
};

}  // namespace vedrix
