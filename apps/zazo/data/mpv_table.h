// TMPVTable: the table component behind every table of the time-recording
// program. It is a TVEDRIXTable with a few helpers (open when present,
// leave an edit, field labels, clear a record, exclusive check, delete all
// or the detail records of a key) and default handlers for failed edits,
// posts and deletes that explain the engine's lock, change and validation
// errors in German and offer a retry where one can succeed.
//
// Every question goes through the prompt interface the table is given; a
// table without a prompt asks nobody (a Yes/No question counts as No and a
// message is dropped), so that it never blocks a program without a user.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/common/prompt.h"
#include "engine/components/table.h"

namespace zazo {

class TMPVTable : public vedrix::TVEDRIXTable {
 public:
  explicit TMPVTable(vedrix::qt::IPrompt* prompt = nullptr) : prompt_(prompt) {}

  // The prompt the table's dialogs go to (not owned; nullptr: none).
  vedrix::qt::IPrompt* Prompt() const { return prompt_; }
  void SetPrompt(vedrix::qt::IPrompt* prompt) { prompt_ = prompt; }

  // Opens the table when its file exists, and installs the default error
  // handlers on every error event that has none (also when the open
  // failed). A failed open is shown as an error message; a missing table
  // is reported as not found and gets no handlers.
  void OpenTable();
  // In edit or insert state: Post when `post_changes`, else Cancel.
  void Browse(bool post_changes);
  // The display label of the first field named `field_name` (any case);
  // empty when no field has that name.
  std::string DisplayLabel(const std::string& field_name) const;
  // Gives each named field (any case) that exists its display label
  // (Windows-1252).
  void SetDisplayLabels(std::initializer_list<std::pair<std::string_view, std::string_view>> labels);
  // The name of the first field whose display label is `display_label`
  // (any case); empty when none.
  std::string DisplayField(const std::string& display_label) const;
  // Edit, clear every field except auto-increment fields, Post.
  void EmptyRecord();
  // True when another program keeps the table from being opened
  // exclusively (then, with `show_message`, the user is told). The table
  // ends closed and not exclusive in every case.
  bool IsNotExclusive(bool show_message);
  // `prefix` followed by the text of each named field that exists, with
  // `separator` between them.
  std::string RecordIdentLabel(const std::vector<std::string>& field_names, const std::string& prefix,
                               const std::string& separator) const;
  // Deletes every record inside a transaction; a failure is shown and
  // rolls the whole transaction back. Inside a transaction the caller
  // started, the records are deleted in it, the transaction is left open
  // and a failure passes on to the caller.
  void DeleteAllRecords();
  // DELETE FROM detail_table WHERE key_field = key; 0 on success, -1 after
  // a failure shown to the user.
  std::int32_t DeleteDetails(const std::string& detail_table, const std::string& key_field, std::int32_t key);

  // When `error` is an empty required field (found by the dataset before
  // the post, or the engine's error), tells the user which one, by its
  // display label, and answers true; otherwise shows nothing.
  bool ExplainRequiredField(const vedrix::EDatabaseError& error);

  // How often an edit told the user that another program changed the
  // record and read it anew (also after waiting for another program's
  // lock: the record is read anew then, and what was begun before the
  // question is not taken).
  int ChangesTold() const { return changes_told_; }

  // The default handlers OpenTable installs.
  void DefaultEditError(vedrix::TDataSet& dataset, vedrix::EDatabaseError& error, vedrix::TDataAction& action);
  void DefaultPostError(vedrix::TDataSet& dataset, vedrix::EDatabaseError& error, vedrix::TDataAction& action);
  void DefaultDeleteError(vedrix::TDataSet& dataset, vedrix::EDatabaseError& error, vedrix::TDataAction& action);

 private:
  // The dialogs; the texts are UTF-8, exception messages Windows-1252.
  void ShowError(const std::string& utf8_text);
  void ShowWarning(const std::string& utf8_text);
  void ShowExceptionMessage(const std::exception& error);
  // True when the user answers Yes to the warning.
  bool AskRetry(const std::string& utf8_text);

  vedrix::qt::IPrompt* prompt_;
  int changes_told_ = 0;

 protected:
  // The edit takes the record as stored under its lock; besides the
  // engine's comparison (which leaves out memos and other BLOBs), a BLOB
  // another program wrote since the record was read counts as a change.
  void InternalEdit() override;
};

}  // namespace zazo
