// TPickListDialog: edits one pick list, a text file with one entry per line
// in the data root's Listen folder named after the list with ".cbx". The
// entries are kept sorted (German collation); "Hinzufügen" (the default
// button, so Enter adds), "Löschen" and "Ersetzen" change the list and OK
// writes it back. A list whose file is missing starts empty; OK creates the
// file. Every question goes through the prompt.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>

#include "apps/common/prompt.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

// The file of list `name`: DirListen + name + ".cbx".
std::string PickListFile(const TApp& app, std::string_view name);
// The entries of a pick-list file (Windows-1252, lines ending in CR LF or
// LF, empty lines skipped); empty when the file is missing or unreadable.
QStringList ReadPickList(const std::string& file);
// Writes `entries` one per line with CR LF, in Windows-1252, making the
// folder when it is missing; false when the file cannot be written.
bool WritePickList(const std::string& file, const QStringList& entries);

class TPickListDialog : public QDialog {
 public:
  explicit TPickListDialog(vedrix::qt::IPrompt& prompt, QWidget* parent = nullptr);

  // The list file, set before the dialog is shown, and the caption the
  // title continues with ("Liste bearbeiten: " + caption).
  void SetListFile(const std::string& file) { file_ = file; }
  void SetListCaption(const QString& caption) { caption_ = caption; }

  QListWidget* List() const { return list_; }
  QLineEdit* Entry() const { return entry_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* DeleteButton() const { return delete_; }
  QPushButton* ReplaceButton() const { return replace_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QStringList Entries() const;

  void Add();
  // With `confirm` (the Löschen button) the user is asked first.
  void DeleteSelected(bool confirm);
  void Replace();
  // Writes the list and closes with OK; a file that cannot be written is
  // reported and the dialog stays open.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  // Inserts `text` at its sorted place and selects it.
  void InsertSorted(const QString& text);
  void Select(int row);
  void UpdateButtons();

  vedrix::qt::IPrompt& prompt_;
  std::string file_;
  QString caption_;
  bool loaded_ = false;
  QListWidget* list_;
  QLineEdit* entry_;
  QPushButton* add_;
  QPushButton* delete_;
  QPushButton* replace_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* help_;
};

// Runs the editor for list `name` ("Abteilung") with `caption`
// ("Abteilungen"); true when it closed with OK.
bool EditPickList(TUiContext& context, std::string_view name, const QString& caption, QWidget* parent);

}  // namespace zazo::ui
