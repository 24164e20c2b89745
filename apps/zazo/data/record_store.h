// The one way zazo stores a change to a record a page showed (the list of
// these actions is store_actions.h): the record is taken as stored under
// its lock (TMPVTable's edit), compared with what the page showed and what
// the action was decided from, and only when they agree is the action's
// change written and posted. When another program changed the record
// meanwhile, the user is told that it changed and is read anew, the page
// shows it as stored, and nothing of the action is stored.
//
// Thread-compatible: the program's main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/zazo/data/mpv_table.h"

namespace zazo {

// Field values as a page showed them (text form; nullopt for null).
class TShownRecord {
 public:
  using TValue = std::optional<std::string>;
  TShownRecord() = default;
  // Every field of the current record of `table` (memos included).
  static TShownRecord Of(const vedrix::TDataSet& table);
  // Only the named fields of the current record.
  static TShownRecord Of(const vedrix::TDataSet& table, const std::vector<std::string>& fields);
  void Add(std::string field, TValue value) { values_.emplace_back(std::move(field), std::move(value)); }
  // True when every shown field holds the same value in `table`'s current
  // record.
  bool SameAs(const vedrix::TDataSet& table) const;
  bool Empty() const { return values_.empty(); }

 private:
  std::vector<std::pair<std::string, TValue>> values_;
};

TShownRecord::TValue ShownValue(const vedrix::TField& field);

enum class TStoreResult {
  Stored,
  Changed,  // another program changed the record: told, shown anew, nothing stored
  Refused,  // the edit or the post was refused (and explained); see StoreRecord
};

// Edits the current record of `table`, checks it against `shown`, applies
// `change` and posts. A refused post leaves the row in edit with the
// change (for the user to mend) unless `cancel_refused`. A failure that is
// not a refusal passes on, with no edit left behind.
TStoreResult StoreRecord(TMPVTable& table, const TShownRecord& shown, const std::function<void(TMPVTable&)>& change,
                         bool cancel_refused = false);

}  // namespace zazo
