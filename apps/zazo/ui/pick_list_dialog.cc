/*
 * Keeps a text file of entries as a sorted list that the user edits through prompts. The first
 * show reads the file into the list widget, which from then on holds the working copy; adding,
 * deleting and replacing change that widget, and accept writes its rows back in the order shown.
 * Because loading happens in showEvent, file and caption must be set before the dialog is shown.
 * Selection and the enabled state of the buttons are kept in step through Select and
 * UpdateButtons.
 */
#include "apps/zazo/ui/pick_list_dialog.h"

#include <QCollator>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/common/custom_controls.h"
#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/rules/file_helpers.h"
#include "platform/cp1252.h"
#include "platform/file_names.h"

namespace zazo::ui {

using vedrix::qt::FromAnsi;
using vedrix::qt::ToAnsi;

namespace {

// The name is resolved in its Windows-1252 form and converted afterwards, so reading, writing and
// the error message all name the same resolved file.
QString OsName(const std::string& file) {
  return QString::fromStdString(vedrix::Cp1252ToUtf8(vedrix::ResolveFileName(file)));
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

std::string PickListFile(const TApp& app, std::string_view name) {
  return app.DirListen + std::string(name) + ".cbx";
}

QStringList ReadPickList(const std::string& file) {
  QFile in(OsName(file));
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = in.readAll();
  QStringList entries;
  // Splitting at LF leaves a CR on lines that ended in CR LF, so one is cut before the empty test.
  // "A\r\n\r\nB\r\n" splits into "A\r", "\r", "B\r" and "" and yields the entries A and B.
  for (QByteArray line : bytes.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) entries.push_back(FromAnsi(std::string_view(line.constData(), line.size())));
  }
  return entries;
}

bool WritePickList(const std::string& file, const QStringList& entries) {
  const QString name = OsName(file);
  // The result of mkpath is not looked at: when the folder cannot be made, the write below fails
  // and reports it.
  QDir().mkpath(QFileInfo(name).absolutePath());
  std::string bytes;
  for (const QString& entry : entries) bytes += ToAnsi(entry) + "\r\n";
  // WriteWholeFile answers with a text; an empty one counts as success.
  return WriteWholeFile(QFile::encodeName(name).toStdString(), bytes).empty();
}

TPickListDialog::TPickListDialog(vedrix::qt::IPrompt& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
  setObjectName(QStringLiteral("frmStringListe"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(354, 308);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);

  auto* header = new vedrix::qt::TGradPanel(this);
  header->Gradient().SetStartColor(vedrix::qt::clWhite);
  header->Gradient().SetEndColor(vedrix::qt::clBtnFace);
  header->Gradient().SetGradHorizontal(true);
  header->Gradient().SetActive(true);
  header->setFixedHeight(36);
  auto* header_layout = new QHBoxLayout(header);
  auto* title = new QLabel(QStringLiteral("Listeninhalt bearbeiten"), header);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header_layout->addWidget(title);
  outer->addWidget(header);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  outer->addLayout(body, 1);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("mmListe"));
  body->addWidget(list_, 1);
  auto* side = new QVBoxLayout;
  body->addLayout(side);
  add_ = new QPushButton(Text("Hinzufügen"), this);
  delete_ = new QPushButton(QStringLiteral("Löschen"), this);
  replace_ = new QPushButton(QStringLiteral("Ersetzen"), this);
  add_->setObjectName(QStringLiteral("btnAdd"));
  delete_->setObjectName(QStringLiteral("btnDelete"));
  replace_->setObjectName(QStringLiteral("btnErsetzen"));
  for (QPushButton* button : {add_, delete_, replace_}) side->addWidget(button);
  side->addStretch(1);
  entry_ = new QLineEdit(this);
  entry_->setObjectName(QStringLiteral("Edit1"));
  // Stays hidden; it carries the text last clicked or entered, which Entry() hands out.
  entry_->hide();

  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 0, 8, 0);
  outer->addLayout(row);
  row->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  help_ = new QPushButton(QStringLiteral("Hilfe"), this);
  ok_->setObjectName(QStringLiteral("btnOK"));
  cancel_->setObjectName(QStringLiteral("btnAbbrechen"));
  help_->setObjectName(QStringLiteral("btnHilfe"));
  help_->hide();
  for (QPushButton* button : {ok_, cancel_, help_}) row->addWidget(button);
  // Enter adds an entry; only a click on OK closes.
  for (QPushButton* button : {delete_, replace_, ok_, cancel_, help_}) button->setAutoDefault(false);
  add_->setDefault(true);

  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteSelected(true); });
  connect(replace_, &QPushButton::clicked, this, [this] { Replace(); });
  // Reaches the overriding accept, so the file is written before the dialog closes.
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    entry_->setText(item->text());
    UpdateButtons();
  });
  connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  vedrix::qt::UseGermanFormats(this);
  UpdateButtons();
}

void TPickListDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog hidden and shown again gets another show event; reading the file then would throw
  // away the edits made so far.
  if (loaded_) return;
  loaded_ = true;
  setWindowTitle(QStringLiteral("Liste bearbeiten: ") + caption_);
  Load();
}

void TPickListDialog::Load() {
  // Sorted as the list shows them, whatever order the file had.
  QStringList entries = ReadPickList(file_);
  QCollator collator(vedrix::qt::GermanLocale());
  // Stable, so entries that collate as equal keep their order from the file.
  std::stable_sort(entries.begin(), entries.end(),
                   [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  list_->clear();
  list_->addItems(entries);
  if (list_->count() > 0) entry_->setText(list_->item(0)->text());
  Select(list_->count() > 0 ? 0 : -1);
}

QStringList TPickListDialog::Entries() const {
  QStringList entries;
  for (int i = 0; i < list_->count(); ++i) entries.push_back(list_->item(i)->text());
  return entries;
}

// Relies on the rows being sorted by the same collation as in Load. Going past equal entries puts
// a new one behind them: B into A, C passes A, stops at C and lands in row 1.
void TPickListDialog::InsertSorted(const QString& text) {
  QCollator collator(vedrix::qt::GermanLocale());
  int row = 0;
  while (row < list_->count() && collator.compare(list_->item(row)->text(), text) <= 0) ++row;
  list_->insertItem(row, text);
  Select(row);
}

void TPickListDialog::Select(int row) {
  list_->setCurrentRow(row);
  UpdateButtons();
}

void TPickListDialog::UpdateButtons() {
  const bool selected = list_->currentRow() >= 0;
  delete_->setEnabled(selected);
  replace_->setEnabled(selected);
}

void TPickListDialog::Add() {
  QString answer;
  // A cancelled prompt counts as an empty answer, which also clears the entry field.
  if (!prompt_.Input(Text("Eintrag hinzufügen:"), QStringLiteral("Neuer Eintrag"), answer)) answer.clear();
  entry_->setText(answer);
  // MatchFixedString ignores case, so "lager" is not added beside "Lager"; the list then stays as
  // it is, without a message.
  if (answer.isEmpty() || !list_->findItems(answer, Qt::MatchFixedString).isEmpty()) return;
  InsertSorted(answer);
}

// Replace passes false: it has its own prompt and selects the new row itself, so both the question
// and the jump to the first row are left out.
void TPickListDialog::DeleteSelected(bool confirm) {
  QListWidgetItem* item = list_->currentItem();
  if (confirm) {
    if (item == nullptr) return;
    const int answer = prompt_.Confirm(vedrix::qt::TMessageKind::mkConfirmation,
                                       QStringLiteral("Eintrag ") + item->text().toUpper() +
                                           QStringLiteral(" wirklich löschen?"));
    if (answer != vedrix::qt::mrYes) return;
  }
  // takeItem gives the item's ownership to the caller, so it has to be deleted here.
  if (item != nullptr) delete list_->takeItem(list_->row(item));
  if (confirm && list_->count() > 0) {
    entry_->setText(list_->item(0)->text());
    Select(0);
  } else if (list_->count() == 0) {
    Select(-1);
  }
  UpdateButtons();
}

void TPickListDialog::Replace() {
  QListWidgetItem* item = list_->currentItem();
  if (item == nullptr) return;
  QString answer = item->text();
  prompt_.Input(QStringLiteral("Einen Eintrag ändern"), QStringLiteral("Geänderter Eintrag"), answer);
  entry_->setText(answer);
  if (answer.isEmpty()) return;
  // The row is taken out and the new text inserted, not changed in place, because the new text may
  // sort elsewhere and InsertSorted needs the order intact.
  DeleteSelected(false);
  InsertSorted(answer);
}

void TPickListDialog::accept() {
  if (!WritePickList(file_, Entries())) {
    prompt_.Message(vedrix::qt::TMessageKind::mkError,
                    QStringLiteral("Die Liste konnte nicht gespeichert werden: ") + OsName(file_));
    return;
  }
  // Reached only after a successful write, so an Accepted result means the file holds the list.
  QDialog::accept();
}

bool EditPickList(TUiContext& context, std::string_view name, const QString& caption, QWidget* parent) {
  TPickListDialog dialog(context.prompt, parent);
  dialog.SetListFile(PickListFile(context.dm.Defs().App, name));
  dialog.SetListCaption(caption);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace zazo::ui
