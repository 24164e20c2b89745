/*
 * Lets the user choose what to back up or restore and in which folder, then hands the run to a
 * service::TBackup. Each page has three check boxes, a folder field and a start button, which is
 * enabled again or disabled whenever a box is clicked or the folder text changes. showEvent loads
 * the remembered folder into both fields and done writes the backup page's folder back. During a
 * run, the callbacks set by Attach drive the progress bar and the wait cursor.
 */
#include "apps/zazo/ui/backup_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "apps/common/qt_text.h"
#include "apps/zazo/ui/page_tools.h"

namespace zazo::ui {

namespace {

using vedrix::qt::FromAnsi;
using vedrix::qt::ToAnsi;

QGroupBox* Group(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

}  // namespace

TfrmBackup::TfrmBackup(TUiContext& context, QWidget* parent) : QDialog(parent), context_(context) {
  setWindowTitle(QStringLiteral("Datensicherung/Rücksicherung"));
  resize(559, 464);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QLabel(QStringLiteral("Daten sichern und rücksichern"), this);
  QFont bold = header->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 3);
  header->setFont(bold);
  layout->addWidget(header);

  PageControl = new QTabWidget(this);
  layout->addWidget(PageControl, 1);

  // ---- tab1: backup
  auto* tab1 = new QWidget;
  auto* tab1_layout = new QVBoxLayout(tab1);
  auto* what = Group(QStringLiteral("Zu sichernde Daten"), tab1);
  auto* what_layout = new QVBoxLayout(what);
  ckbDB = new QCheckBox(QStringLiteral("Jahrgangs-Datenbanken sichern (aktueller Jahrgang)"), what);
  ckbLklDB = new QCheckBox(QStringLiteral("Klapplisten, Ausgabe und Servicedaten  sichern"), what);
  ckbReports = new QCheckBox(QStringLiteral("Reports sichern"), what);
  for (QCheckBox* box : {ckbDB, ckbLklDB, ckbReports}) {
    box->setChecked(true);
    what_layout->addWidget(box);
    // clicked comes from the user and not from setChecked, so code that ticks a box itself must
    // call UpdateBackupButton afterwards.
    connect(box, &QCheckBox::clicked, this, [this] { UpdateBackupButton(); });
  }
  tab1_layout->addWidget(what);
  auto* options = Group(QStringLiteral("Sicherungsoptionen"), tab1);
  auto* options_layout = new QVBoxLayout(options);
  options_layout->addWidget(new QLabel(QStringLiteral("Sicherungsdateien anlegen in Ordner"), options));
  auto* row1 = new QHBoxLayout;
  Edit1 = new QLineEdit(options);
  btnSelect = new QPushButton(QStringLiteral("Durchsuchen..."), options);
  row1->addWidget(Edit1, 1);
  row1->addWidget(btnSelect);
  options_layout->addLayout(row1);
  tab1_layout->addWidget(options);
  btnStart = new QPushButton(QStringLiteral("Datensicherung starten"), tab1);
  // Stays disabled until the first update. An empty remembered folder leaves Edit1 unchanged, so
  // textChanged does not fire and the button remains off.
  btnStart->setEnabled(false);
  tab1_layout->addWidget(btnStart, 0, Qt::AlignRight);
  tab1_layout->addStretch(1);
  // The page was made without a parent; addTab hands it to the tab widget, which then deletes it.
  PageControl->addTab(tab1, QStringLiteral("Daten sichern"));

  // ---- tab2: restore
  auto* tab2 = new QWidget;
  auto* tab2_layout = new QVBoxLayout(tab2);
  auto* back = Group(QStringLiteral("Daten zurückschreiben"), tab2);
  auto* back_layout = new QVBoxLayout(back);
  auto* warning = new QLabel(QStringLiteral("Beim Rücksichern werden die vorhandenen Daten ohne Nachfrage überschrieben!"), back);
  warning->setWordWrap(true);
  back_layout->addWidget(warning);
  ckbBackDB = new QCheckBox(QStringLiteral("Jahrgangs-Datenbanken rücksichern"), back);
  ckbBackListen = new QCheckBox(QStringLiteral("Klapplisten, Ausgabe und Servicedaten  rücksichern"), back);
  ckbBackReports = new QCheckBox(QStringLiteral("Reports rücksichern"), back);
  for (QCheckBox* box : {ckbBackDB, ckbBackListen, ckbBackReports}) {
    box->setChecked(true);
    back_layout->addWidget(box);
    connect(box, &QCheckBox::clicked, this, [this] { UpdateRestoreButton(); });
  }
  tab2_layout->addWidget(back);
  auto* from = Group(QStringLiteral("Sicherungsordner"), tab2);
  auto* from_layout = new QVBoxLayout(from);
  from_layout->addWidget(new QLabel(QStringLiteral("Sicherungsdateien aus folgendem Ordner zurückschreiben"), from));
  auto* row2 = new QHBoxLayout;
  Edit2 = new QLineEdit(from);
  btnBackSelect = new QPushButton(QStringLiteral("Durchsuchen..."), from);
  row2->addWidget(Edit2, 1);
  row2->addWidget(btnBackSelect);
  from_layout->addLayout(row2);
  tab2_layout->addWidget(from);
  btnBackStart = new QPushButton(QStringLiteral("Rücksicherung starten"), tab2);
  btnBackStart->setEnabled(false);
  tab2_layout->addWidget(btnBackStart, 0, Qt::AlignRight);
  tab2_layout->addStretch(1);
  PageControl->addTab(tab2, QStringLiteral("Daten rücksichern"));

  // ---- below
  Bar = new QProgressBar(this);
  // The range matches the percentage passed to OnProgress, so 37 is shown as 37 % without
  // conversion.
  Bar->setRange(0, 100);
  Bar->setVisible(false);
  layout->addWidget(Bar);
  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton(QStringLiteral("Hilfe"), this);
  btnHelp->setVisible(false);
  btnClose = new QPushButton(QStringLiteral("Schliessen"), this);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  connect(Edit1, &QLineEdit::textChanged, this, [this] { UpdateBackupButton(); });
  connect(Edit2, &QLineEdit::textChanged, this, [this] { UpdateRestoreButton(); });
  connect(btnSelect, &QPushButton::clicked, this, [this] { SelectFolder(Edit1); });
  connect(btnBackSelect, &QPushButton::clicked, this, [this] { SelectFolder(Edit2); });
  connect(btnStart, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { StartBackup(); }));
  connect(btnBackStart, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { StartRestore(); }));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Each show reads the stored folder again and replaces what was typed in either field. setText
// fires textChanged when the text differs, and that updates the start buttons.
void TfrmBackup::showEvent(QShowEvent* event) {
  const QString path = FromAnsi(service::ReadBackupPath(context_.dm.Defs().App.DirHome));
  Edit1->setText(path);
  Edit2->setText(path);
  QDialog::showEvent(event);
}

// Both accept and reject end here, so the folder is stored however the dialog is closed, even if
// no backup was run. Only Edit1 is kept; a different restore folder in Edit2 is forgotten. A write
// error is reported, but the dialog still closes.
void TfrmBackup::done(int result) {
  const std::string error = service::WriteBackupPath(context_.dm.Defs().App.DirHome, ToAnsi(Edit1->text()));
  if (!error.empty()) context_.prompt.Message(vedrix::qt::TMessageKind::mkError, vedrix::qt::Utf8(error));
  QDialog::done(result);
}

void TfrmBackup::UpdateBackupButton() {
  // The flags are passed by position: databases, lists, reports. StartBackup must use the same
  // order, or the button would be judged by other choices than those run.
  btnStart->setEnabled(service::CanStart({ckbDB->isChecked(), ckbLklDB->isChecked(), ckbReports->isChecked()},
                                         ToAnsi(Edit1->text())));
}

void TfrmBackup::UpdateRestoreButton() {
  btnBackStart->setEnabled(service::CanStart(
      {ckbBackDB->isChecked(), ckbBackListen->isChecked(), ckbBackReports->isChecked()}, ToAnsi(Edit2->text())));
}

void TfrmBackup::SelectFolder(QLineEdit* edit) {
  const QString folder = context_.prompt.ChooseFolder(QStringLiteral("Datensicherungsort auswählen"), edit->text());
  // An empty answer keeps the present folder; a new one updates the matching start button through
  // textChanged.
  if (!folder.isEmpty()) edit->setText(folder);
}

void TfrmBackup::Attach(service::TBackup& run) {
  run.OnRunning = [this](bool running) {
    if (running) {
      // Qt stacks override cursors, so each running = true needs one later false; a missing one
      // would leave the wait cursor on for the whole application.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      Bar->setValue(0);
    } else {
      QApplication::restoreOverrideCursor();
    }
    Bar->setVisible(running);
  };
  run.OnProgress = [this](int percent) {
    Bar->setValue(percent);
    // repaint draws at once instead of waiting for the event loop, which does not get control
    // while the click handler is busy.
    Bar->repaint();
  };
  run.OnRestored = [this] {
    // The member is tested when the restore reports, not when Attach runs, because calling an
    // empty std::function throws.
    if (OnRestored) OnRestored();
  };
}

void TfrmBackup::StartBackup() {
  // The run lives only for this call, and Attach must come before BackUp so that the bar and
  // cursor follow from the start.
  service::TBackup run(context_.dm);
  Attach(run);
  run.BackUp(ToAnsi(Edit1->text()), {ckbDB->isChecked(), ckbLklDB->isChecked(), ckbReports->isChecked()});
}

void TfrmBackup::StartRestore() {
  service::TBackup run(context_.dm);
  Attach(run);
  // Nothing is asked here before Restore is called; the notice about overwriting is the label on
  // the page. The folder comes from Edit2, independent of the backup page.
  run.Restore(ToAnsi(Edit2->text()), {ckbBackDB->isChecked(), ckbBackListen->isChecked(), ckbBackReports->isChecked()});
}

}  // namespace zazo::ui
