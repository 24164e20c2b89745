/*
 * Picks the cursor for one table operation in the constructor and gives everything back in
 * Release, which the destructor and the constructor's failure path share. The database flag is set
 * first; then either the open table's handle is borrowed, or a new cursor is set up and, if asked,
 * opened.
 */
#include "engine/components/table_cursor_use.h"

#include "engine/components/table.h"
#include "engine/components/table_messages.h"
#include "engine/cursor/cursor_interface.h"
#include "platform/db/db_messages.h"
#include "platform/db/db_error.h"

namespace vedrix {

TTableCursorUse::TTableCursorUse(TVEDRIXTable& table, const TTableCursorOptions& options)
    : table_(table), flag_(options.Flag) {
  flag_was_set_ = table.SetDBFlag(flag_, true);
  try {
    if (options.UseOwn && table.Handle() != nullptr) {
      cursor_ = table.Handle();
      return;
    }
    if (table.TableName().empty()) DatabaseError(SMissingTableName);
    TDataDirectory* directory = table.DBHandle();
    if (directory == nullptr) DatabaseError(SDatabaseClosedForTable);
    temporary_ = NewDataCursor(*directory);
    temporary_->SetTableName(table.TableName());
    temporary_->SetExclusive(options.Exclusive);
    temporary_->SetReadOnly(table.ReadOnly());
    if (options.Open) temporary_->OpenCursor(false, false);
    cursor_ = temporary_.get();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the flag and a half-prepared cursor
    // are given back here.
    Release();
    throw;
  }
}

TTableCursorUse::~TTableCursorUse() { Release(); }

void TTableCursorUse::Release() noexcept {
  if (temporary_ != nullptr) {
    try {
      temporary_->CloseCursor(true);
    } catch (const std::exception&) {
      // The operation's own error, if any, is the one reported.
    }
    temporary_.reset();
  }
  cursor_ = nullptr;
  // A flag found already set on entry belongs to an outer operation and stays set.
  if (!flag_was_set_) {
    try {
      table_.SetDBFlag(flag_, false);
    } catch (const std::exception&) {
      // Releasing the database cannot be reported from here.
    }
    flag_was_set_ = true;
  }
}

}  // namespace vedrix
