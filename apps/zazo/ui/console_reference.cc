/*
 * Supplies a window from which table names, field names and SQL words are dragged into a statement
 * memo, and a dialog that sets which fields of a dataset are visible. A drag leaves TDragList as
 * plain text, and TStatementMemo accepts it by its source and inserts it at the drop point. A
 * click on a table opens that table just long enough to read its field names. The field dialog
 * keeps the choice in its check marks and writes to the dataset only on OK.
 */
#include "apps/zazo/ui/console_reference.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_module.h"
#include "engine/components/table.h"
#include "platform/db/field.h"

namespace zazo::ui {

namespace {

const QString kDragHint = QStringLiteral("Per Drag 'n Drop können die Begriffe ins SQL-Fenster gezogen werden");

// Caption and list are references to the caller's pointers, so one call both creates the widgets
// and sets the window's members. The panel owns the two widgets.
QWidget* Panel(QLabel*& caption, const QString& text, TDragList*& list, QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  caption = new QLabel(text, panel);
  list = new TDragList(panel);
  list->setToolTip(kDragHint);
  layout->addWidget(caption);
  layout->addWidget(list, 1);
  return panel;
}

}  // namespace

TDragList::TDragList(QWidget* parent) : QListWidget(parent) {
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
}

// Replaces the list's own item format with plain text, taken from the first item alone. Without
// items the data carries no text, and the memo's hasText test then fails. The caller takes
// ownership of the returned object.
QMimeData* TDragList::mimeData(const QList<QListWidgetItem*>& items) const {
  auto* data = new QMimeData;
  if (!items.isEmpty()) data->setText(items.first()->text());
  return data;
}

TStatementMemo::TStatementMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TStatementMemo::dragEnterEvent(QDragEnterEvent* event) {
  // source() is null for a drag from another program, so such drags, like text moved within the
  // memo, keep the base class's behaviour. dropEvent repeats the same test, so both have to change
  // together.
  if (qobject_cast<QListWidget*>(event->source()) != nullptr && event->mimeData()->hasText()) {
    setFocus();
    event->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragEnterEvent(event);
}

void TStatementMemo::dropEvent(QDropEvent* event) {
  if (qobject_cast<QListWidget*>(event->source()) == nullptr || !event->mimeData()->hasText()) {
    QPlainTextEdit::dropEvent(event);
    return;
  }
  InsertDropped(event->position().toPoint(), event->mimeData()->text());
  event->acceptProposedAction();
}

// The cursor comes without a selection, so nothing is replaced. insertText leaves it behind the
// new text, and setting it as the memo's cursor lets typing go on there.
void TStatementMemo::InsertDropped(const QPoint& position, const QString& text) {
  QTextCursor cursor = cursorForPosition(position);
  cursor.insertText(text);
  setTextCursor(cursor);
  setFocus();
}

const QStringList& ReferenceExpressions() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const QStringList words = {
      "%",        "_",          "+",        "=",        "AND",      "ASC",     "BETWEEN",  "DELETE",
      "DESC",     "DISTINCT",   "FROM",     "GROUP BY", "HAVING",   "IN",      "INSERT",   "INTO",
      "IS NOT NULL", "IS NULL", "LEFT OUTER JOIN", "LIKE", "NOAUTOINC", "OR",   "ORDER BY", "RIGHT OUTER JOIN",
      "SELECT",   "SET",        "UPDATE",   "VALUES",   "WHERE"};
  return words;
}

QString ReferenceTableError(const QString& table, const std::exception& error) {
  // Both values go into one arg call, which fills the places in a single pass: a "%2" inside the
  // table name is not replaced by the error text.
  return QStringLiteral("Die Felder der Tabelle \"%1\" können nicht gelesen werden:\n%2")
      .arg(table, vedrix::qt::FromAnsi(error.what()));
}

TfrmSQLReferenz::TfrmSQLReferenz(QWidget* owner, std::function<void(const QString& text)> on_error)
    : QWidget(owner, Qt::Tool), on_error_(std::move(on_error)) {
  // Closing deletes the window, so a holder needs a pointer that notices the deletion.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Tabellen, Felder, Ausdrücke"));
  resize(128, 354);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(Panel(Panel1, QStringLiteral(" Tabellen"), lbTables, splitter));
  splitter->addWidget(Panel(Panel2, QStringLiteral(" Felder"), lbFields, splitter));
  splitter->addWidget(Panel(Panel3, QStringLiteral(" Ausdrücke"), lbExpressions, splitter));
  layout->addWidget(splitter);
  // The names stand here without their extension; lbTablesClick adds ".dat" before it opens the
  // table.
  lbTables->addItems({"db", "mitarbeiter", "modell", "y0"});
  lbExpressions->addItems(ReferenceExpressions());
  // Each list's icon before its items: tables, fields, expressions.
  const QIcon table_icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  const QIcon expression_icon = style()->standardIcon(QStyle::SP_ArrowRight);
  for (int i = 0; i < lbTables->count(); ++i) lbTables->item(i)->setIcon(table_icon);
  for (int i = 0; i < lbExpressions->count(); ++i) lbExpressions->item(i)->setIcon(expression_icon);
  connect(lbTables, &QListWidget::itemClicked, this, [this] { lbTablesClick(); });
  // Setting the current row raises no itemClicked signal, so the first table's fields are listed
  // by a direct call. The error callback can therefore run before this constructor has returned.
  lbTables->setCurrentRow(0);
  lbTablesClick();
}

void TfrmSQLReferenz::lbTablesClick() {
  QListWidgetItem* item = lbTables->currentItem();
  if (item == nullptr) return;
  // Cleared before the table is opened, so that a failure does not leave the former table's fields
  // under the new table's name.
  lbFields->clear();
  vedrix::TVEDRIXTable table;
  table.SetSessionName(std::string(kSessionName));
  table.SetDatabaseName(std::string(kDatabaseName));
  table.SetTableName(vedrix::qt::ToAnsi(item->text()) + ".dat");
  try {
    table.Open();
    QStringList names;
    for (int i = 0; i < table.Fields().Count(); ++i) {
      const vedrix::TField& field = table.Fields()[i];
      // Fields of other kinds than fkData are left out of the list.
      if (field.FieldKind() == vedrix::TFieldKind::fkData) names.push_back(vedrix::qt::FromAnsi(field.FieldName()));
    }
    table.Close();
    // A sorted list, as the platform sorts: without regard to case.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    lbFields->addItems(names);
    const QIcon field_icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (int i = 0; i < lbFields->count(); ++i) lbFields->item(i)->setIcon(field_icon);
  } catch (const std::exception& error) {
    // The list stays empty and the user learns which table failed and why.
    const QString text = ReferenceTableError(item->text() + QStringLiteral(".dat"), error);
    if (on_error_) on_error_(text);
    else qWarning("%s", qPrintable(text));
  }
  // Reached after a failure too, so the caption names the chosen table even above an empty list.
  Panel2->setText(QStringLiteral(" Felder: ") + item->text());
}

// Keeps a reference to the dataset, which has to outlive the dialog.
TfrmVisFields::TfrmVisFields(vedrix::TDataSet& data, QWidget* parent) : QDialog(parent), data_(data) {
  setWindowTitle(QStringLiteral("Sichtbare Felder"));
  resize(298, 290);
  auto* layout = new QVBoxLayout(this);
  ListBox = new QListWidget(this);
  ListBox->setToolTip(QStringLiteral("Felder mit Häkchen werden im Gitter angezeigt"));
  layout->addWidget(ListBox, 1);
  auto* choose = new QHBoxLayout;
  sbAlle = new QPushButton(QStringLiteral("Alle"), this);
  sbKeine = new QPushButton(QStringLiteral("Keine"), this);
  sbUmkehren = new QPushButton(QStringLiteral("Umkehren"), this);
  sbAlle->setToolTip(QStringLiteral("Alle Felder auswählen"));
  sbKeine->setToolTip(QStringLiteral("Keine Felder auswählen"));
  sbUmkehren->setToolTip(QStringLiteral("Auswahl der Felder umkehren"));
  for (QPushButton* b : {sbAlle, sbKeine, sbUmkehren}) choose->addWidget(b);
  layout->addLayout(choose);
  auto* buttons = new QHBoxLayout;
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setDefault(true);
  btnAbbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnAbbrechen);
  layout->addLayout(buttons);

  // Row i of the list stands for field i of the dataset. btnOkClick relies on this, so the list
  // must not be sorted and no field may be skipped.
  for (int i = 0; i < data.Fields().Count(); ++i) {
    auto* item = new QListWidgetItem(vedrix::qt::FromAnsi(data.Fields()[i].FieldName()), ListBox);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(data.Fields()[i].Visible() ? Qt::Checked : Qt::Unchecked);
  }
  // Mode 0 ticks the fields, 1 clears them and 2 inverts: on, off, on becomes off, on, off. The
  // button handlers hold copies of this lambda, so they still work after the constructor has
  // ended.
  auto set_all = [this](int mode) {
    for (int i = 0; i < ListBox->count(); ++i) {
      QListWidgetItem* item = ListBox->item(i);
      const bool checked = mode == 0 ? true : mode == 1 ? false : item->checkState() != Qt::Checked;
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
  };
  connect(sbAlle, &QPushButton::clicked, this, [set_all] { set_all(0); });
  connect(sbKeine, &QPushButton::clicked, this, [set_all] { set_all(1); });
  connect(sbUmkehren, &QPushButton::clicked, this, [set_all] { set_all(2); });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    btnOkClick();
    accept();
  });
  connect(btnAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
}

// The two control calls must balance, so the catch block enables the controls again before it
// passes the exception on.
void TfrmVisFields::btnOkClick() {
  data_.DisableControls();
  try {
    // Stops at the shorter of the two counts: with five rows and three fields left, only fields 0
    // to 2 are set.
    for (int i = 0; i < ListBox->count() && i < data_.Fields().Count(); ++i) {
      data_.Fields()[i].SetVisible(ListBox->item(i)->checkState() == Qt::Checked);
    }
  } catch (...) {
    data_.EnableControls();
    throw;
  }
  data_.EnableControls();
}

}  // namespace zazo::ui
