// The console's companions: the reference window "Tabellen, Felder,
// Ausdrücke" (tables, their fields and SQL words to drag into a statement
// memo) and the field chooser "Sichtbare Felder".
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "platform/db/dataset.h"

namespace zazo::ui {

// A list whose items are dragged as their text.
class TDragList : public QListWidget {
 public:
  explicit TDragList(QWidget* parent = nullptr);

 protected:
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
};

// A statement memo: a list item dropped on it is inserted where the mouse
// let go, and the memo takes the focus.
class TStatementMemo : public QPlainTextEdit {
 public:
  explicit TStatementMemo(QWidget* parent = nullptr);
  // Inserts `text` at the character under `position` (viewport
  // coordinates), which becomes the caret; the memo takes the focus.
  void InsertDropped(const QPoint& position, const QString& text);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The 29 SQL words of the reference list, in its sorted order.
const QStringList& ReferenceExpressions();

class TfrmSQLReferenz : public QWidget {
 public:
  // A tool window above `owner` (the console). `on_error` receives the
  // text of a table whose fields cannot be listed.
  explicit TfrmSQLReferenz(QWidget* owner, std::function<void(const QString& text)> on_error = {});

  QLabel *Panel1, *Panel2, *Panel3;
  TDragList *lbTables, *lbFields, *lbExpressions;

  // Lists the data fields of the selected table.
  void lbTablesClick();

 private:
  std::function<void(const QString& text)> on_error_;
};

// What the reference window says when `table` cannot be read.
QString ReferenceTableError(const QString& table, const std::exception& error);

class TfrmVisFields : public QDialog {
 public:
  TfrmVisFields(vedrix::TDataSet& data, QWidget* parent = nullptr);

  QListWidget* ListBox;
  QPushButton *btnOk, *btnAbbrechen, *sbAlle, *sbKeine, *sbUmkehren;

 private:
  void btnOkClick();
  vedrix::TDataSet& data_;
};

}  // namespace zazo::ui
