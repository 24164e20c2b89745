/*
 * Runs the database console dialog, with a page for a statement, a page for its result and a
 * script page kept hidden. Running a statement passes the memo's lines and the row limit to
 * console_; when a result opens, ShowResult builds a table model over dsQuery and gives it to
 * Grid. HideResult detaches and frees that model before another run, a new row limit or closing
 * touches the query. PageControlChange then sets the result buttons from the console's state. The
 * file buttons ask for a path through the prompt and stop when none comes back.
 */
#include "apps/zazo/ui/console_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "apps/common/qt_text.h"
#include "apps/zazo/rules/file_helpers.h"
#include "apps/zazo/service/statement_file.h"
#include "apps/zazo/ui/page_tools.h"

namespace zazo::ui {

namespace {

using vedrix::qt::FromAnsi;
using vedrix::qt::ToAnsi;
using vedrix::qt::TMessageKind;

QPushButton* Button(const QString& caption, const QString& hint, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  if (!hint.isEmpty()) button->setToolTip(hint);
  return button;
}

// Empty parts are kept: an empty text gives one empty line, and "a\n" gives "a" followed by an
// empty line.
std::vector<std::string> AnsiLines(const QString& text) {
  std::vector<std::string> lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(ToAnsi(line));
  return lines;
}

const QString kStatementFilter = QStringLiteral("Service-Anweisung (*.SVC)|*.SVC");
const QString kScriptFilter = QStringLiteral("SQLScript-Anweisung (*.SVS)|*.SVS");

}  // namespace

TfrmSQL::TfrmSQL(TUiContext& context, QWidget* parent) : QDialog(parent), context_(context), console_(context.dm) {
  setWindowTitle(QStringLiteral("Service-Schnittstelle"));
  resize(686, 475);
  // Bound once for the dialog's life. The navigator and each new table model reach the query
  // through this source, so a new result needs no new binding.
  dsQuery.SetDataSet(&console_.Query);
  auto* layout = new QVBoxLayout(this);
  Label17 = new QLabel(QStringLiteral("Service-Schnittstelle der Datenbank"), this);
  QFont title = Label17->font();
  title.setBold(true);
  title.setPointSize(title.pointSize() + 4);
  Label17->setFont(title);
  Label17->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1f4e79, "
                                        "stop:1 #ffffff); color: white; padding: 6px;"));
  layout->addWidget(Label17);
  PageControl = new QTabWidget(this);
  layout->addWidget(PageControl, 1);

  // ---- statement page
  tabSQL = new QWidget;
  auto* sql_layout = new QVBoxLayout(tabSQL);
  auto* sql_bar = new QHBoxLayout;
  btnOpenSQL = Button(QStringLiteral("Öffnen"), QStringLiteral("SQL-Anweisung aus Datei laden"), tabSQL);
  btnSaveSQL = Button(QStringLiteral("Speichern"), QStringLiteral("SQL-Anweisung in Datei speichern"), tabSQL);
  btnRun = Button(QStringLiteral("Ausführen"), QStringLiteral("SQL-Anweisung ausführen"), tabSQL);
  // The memo starts empty, so the button starts disabled; the memo's textChanged handler switches
  // it from then on.
  btnRun->setEnabled(false);
  Label1 = new QLabel(QStringLiteral("max."), tabSQL);
  txtRowCount = new QLineEdit(QStringLiteral("-1"), tabSQL);
  txtRowCount->setToolTip(QStringLiteral("Max. Anzahl der Zeilen in Ergebnismenge, -1 bedeutet unbegrenzt"));
  txtRowCount->setMaximumWidth(90);
  // Lets eventFilter see the keys before the line edit does.
  txtRowCount->installEventFilter(this);
  Label2 = new QLabel(QStringLiteral("Zeilen"), tabSQL);
  btnSQLRef1 = Button(QStringLiteral("Referenz"), QStringLiteral("Referenz der Tabellen, Felder, Ausdrücke"), tabSQL);
  for (QWidget* w : std::initializer_list<QWidget*>{btnOpenSQL, btnSaveSQL, btnRun, Label1, txtRowCount, Label2}) {
    sql_bar->addWidget(w);
  }
  sql_bar->addStretch(1);
  sql_bar->addWidget(btnSQLRef1);
  sql_layout->addLayout(sql_bar);
  SQLMemo = new TStatementMemo(tabSQL);
  sql_layout->addWidget(SQLMemo, 1);
  PageControl->addTab(tabSQL, QStringLiteral("Service-Anweisung"));

  // ---- grid page
  tabGrid = new QWidget;
  auto* grid_layout = new QVBoxLayout(tabGrid);
  auto* grid_bar = new QHBoxLayout;
  Navigator = new vedrix::qt::TDBNavigator(tabGrid);
  Navigator->SetDataSource(&dsQuery);
  sbPrint = Button(QString(), QStringLiteral("Tabellengitter drucken"), tabGrid);
  sbPrint->setVisible(false);
  sbPrint->setEnabled(false);
  btnVisibleFields = Button(QStringLiteral("Sichtbare Felder"), QStringLiteral("Auswahl der sichtbaren Felder"), tabGrid);
  btnSaveToTable = Button(QStringLiteral("In Tabelle"), QStringLiteral("Schreibt die Ergebnismenge in eine Datenbanktabelle"), tabGrid);
  btnExport = Button(QStringLiteral("Exportieren"), QStringLiteral("Startet den Exportdialog"), tabGrid);
  for (QPushButton* b : {btnVisibleFields, btnSaveToTable, btnExport}) b->setEnabled(false);
  grid_bar->addWidget(Navigator);
  grid_bar->addWidget(sbPrint);
  grid_bar->addStretch(1);
  for (QPushButton* b : {btnVisibleFields, btnSaveToTable, btnExport}) grid_bar->addWidget(b);
  grid_layout->addLayout(grid_bar);
  Grid = new vedrix::qt::TDBGrid(tabGrid);
  grid_layout->addWidget(Grid, 1);
  PageControl->addTab(tabGrid, QStringLiteral("Tabelle"));

  // ---- script page (kept hidden)
  tabScript = new QWidget;
  auto* script_layout = new QVBoxLayout(tabScript);
  auto* script_bar = new QHBoxLayout;
  btnOpenScript = Button(QStringLiteral("Öffnen"), QString(), tabScript);
  btnSaveScript = Button(QStringLiteral("Speichern"), QString(), tabScript);
  btnRunScript = Button(QStringLiteral("Ausführen"), QString(), tabScript);
  btnRunScript->setEnabled(false);
  btnSQLRef2 = Button(QStringLiteral("Referenz"), QString(), tabScript);
  for (QPushButton* b : {btnOpenScript, btnSaveScript, btnRunScript}) script_bar->addWidget(b);
  script_bar->addStretch(1);
  script_bar->addWidget(btnSQLRef2);
  script_layout->addLayout(script_bar);
  ScriptMemo = new TStatementMemo(tabScript);
  script_layout->addWidget(ScriptMemo, 1);
  PageControl->addTab(tabScript, QStringLiteral("SQL-Script"));
  // The script page has index 2 because it is the third tab added. showEvent uses the same number,
  // so a tab inserted before it changes both places.
  PageControl->setTabEnabled(2, false);
  PageControl->setTabVisible(2, false);

  auto* bottom = new QHBoxLayout;
  btnHilfe = Button(QStringLiteral("Hilfe"), QString(), this);
  btnHilfe->setVisible(false);
  btnSchliessen = Button(QStringLiteral("Schliessen"), QString(), this);
  bottom->addWidget(btnHilfe);
  bottom->addStretch(1);
  bottom->addWidget(btnSchliessen);
  layout->addLayout(bottom);

  // The signals are connected only after the pages are built. Adding the first tab already raises
  // currentChanged, and the handlers use Grid and the result buttons, which do not exist at that
  // point.
  connect(SQLMemo, &QPlainTextEdit::textChanged, this,
          [this] { btnRun->setEnabled(!SQLMemo->toPlainText().isEmpty()); });
  connect(ScriptMemo, &QPlainTextEdit::textChanged, this,
          [this] { btnRunScript->setEnabled(!ScriptMemo->toPlainText().isEmpty()); });
  connect(txtRowCount, &QLineEdit::textChanged, this, [this] {
    // The shown rows belong to the old limit. The grid lets go of them before the console hears of
    // the change, and the buttons are set last, from the state the console is in by then.
    HideResult();
    console_.RowLimitChanged();
    PageControlChange();
  });
  connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  connect(btnOpenSQL, &QPushButton::clicked, this, [this] { btnOpenSQLClick(); });
  connect(btnSaveSQL, &QPushButton::clicked, this, [this] { btnSaveSQLClick(); });
  connect(btnSaveToTable, &QPushButton::clicked, this, [this] { btnSaveToTableClick(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btnVisibleFields, &QPushButton::clicked, this, [this] { btnVisibleFieldsClick(); });
  connect(btnSQLRef1, &QPushButton::clicked, this, [this] { btnSQLRef1Click(); });
  // Both reference buttons lead to the same handler and so share one window.
  connect(btnSQLRef2, &QPushButton::clicked, this, [this] { btnSQLRef1Click(); });
  connect(btnOpenScript, &QPushButton::clicked, this, [this] { btnOpenScriptClick(); });
  connect(btnSaveScript, &QPushButton::clicked, this, [this] { btnSaveScriptClick(); });
  connect(btnRunScript, &QPushButton::clicked, this, [this] { btnRunScriptClick(); });
  connect(btnSchliessen, &QPushButton::clicked, this, &QDialog::reject);
}

// The reference window is a child of this dialog, and left to the base class it would be deleted
// only after this class's members are gone, while its error callback still holds this. The grid is
// a child too, so it has to drop the model before the member that owns the model is destroyed.
TfrmSQL::~TfrmSQL() {
  if (reference_) delete reference_.data();
  HideResult();
}

void TfrmSQL::showEvent(QShowEvent* event) {
  // Repeated on each show, so a script tab made visible in between is hidden again.
  PageControl->setTabVisible(2, false);
  QDialog::showEvent(event);
}

// accept and reject both end here, so the clean-up runs whichever way the dialog closes. Closing
// the reference window also deletes it. The model goes before console_.Close(), so the grid is not
// left reading a closed query. The memo's text is not cleared.
void TfrmSQL::done(int result) {
  if (reference_) reference_->close();
  HideResult();
  console_.Close();
  QDialog::done(result);
}

// Returning true swallows the key, and false lets it through to the line edit. Of the printable
// characters, only those RowLimitKeyAccepted admits get through.
bool TfrmSQL::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtRowCount && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backspace) return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return false;
    const QString text = key->text();
    // Moving and deleting keys carry no text and pass.
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    return !service::RowLimitKeyAccepted(text.at(0).unicode());
  }
  return QDialog::eventFilter(watched, event);
}

// Takes the state from the console and not from the caller, so the same call fits after a success,
// a failure or a change of tab.
void TfrmSQL::PageControlChange() {
  const bool result = console_.ResultOpen();
  for (QPushButton* b : {btnVisibleFields, btnSaveToTable, btnExport, sbPrint}) b->setEnabled(result);
}

// The order matters: the grid must let go of the model before reset frees it, or it would keep a
// dangling pointer. It is also called when no result is shown, as on the first run.
void TfrmSQL::HideResult() {
  Grid->SetDataSetModel(nullptr);
  model_.reset();
}

// The model gets its column names when it is built, so a changed choice of fields needs a new
// model. With fields A, B and C and B hidden, it gets A and C.
void TfrmSQL::ShowResult() {
  HideResult();
  std::vector<std::string> columns;
  for (int i = 0; i < console_.Query.Fields().Count(); ++i) {
    if (console_.Query.Fields()[i].Visible()) columns.push_back(console_.Query.Fields()[i].FieldName());
  }
  model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(dsQuery, columns);
  Grid->SetDataSetModel(model_.get());
  // No column wider than 150 pixels.
  for (int c = 0; c < model_->columnCount(); ++c) {
    // Possible only once the model is set, since the grid has the columns from it. A width of 220
    // becomes 150, and 90 stays.
    if (Grid->columnWidth(c) > 150) Grid->setColumnWidth(c, 150);
  }
}

// The old result disappears first, even if the new statement then fails. Only a run that opened a
// result changes to the grid page; after any other outcome the statement page stays in front.
void TfrmSQL::btnRunClick() {
  HideResult();
  try {
    const service::TConsole::TRunResult result = console_.Run(AnsiLines(SQLMemo->toPlainText()),
                                                              ToAnsi(txtRowCount->text()));
    if (result == service::TConsole::TRunResult::Opened) {
      ShowResult();
      PageControl->setCurrentWidget(tabGrid);
    }
  } catch (const std::exception& error) {
    ShowError(error);
  }
  // Called after the catch block, so the buttons are right after an error too. The tab change
  // alone would not do, because it is not reached when no result opens.
  PageControlChange();
}

void TfrmSQL::btnOpenSQLClick() {
  vedrix::qt::TFileRequest request;
  request.Filter = kStatementFilter;
  request.InitialFolder = FromAnsi(context_.dm.Defs().App.DirService);
  const QStringList files = context_.prompt.OpenFiles(request);
  if (files.isEmpty()) return;
  try {
    // Loading finishes before the memo is touched, so an exception leaves the present statement as
    // it was.
    SQLMemo->setPlainText(FromAnsi(service::LoadStatementFile(ToAnsi(files.first()))));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TfrmSQL::btnSaveSQLClick() {
  vedrix::qt::TFileRequest request;
  request.Filter = kStatementFilter;
  request.InitialFolder = FromAnsi(context_.dm.Defs().App.DirService);
  request.DefaultExtension = QStringLiteral("SVC");
  const QString file = context_.prompt.SaveFile(request);
  if (file.isEmpty()) return;
  try {
    // The text goes over as one string with plain line feeds, unlike in btnSaveScriptClick, which
    // writes its own line ends.
    service::SaveStatementFile(ToAnsi(file), ToAnsi(SQLMemo->toPlainText()));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TfrmSQL::btnSaveToTableClick() {
  vedrix::qt::TFileRequest request;
  request.Title = QStringLiteral("Speichern");
  request.Filter = QStringLiteral("Datenbank (*.dat)|*.dat");
  request.InitialFolder = FromAnsi(context_.dm.Defs().App.DirDB);
  request.DefaultExtension = QStringLiteral("dat");
  const QString file = context_.prompt.SaveFile(request);
  if (file.isEmpty()) return;
  try {
    // The button is enabled only while a result is open, so there is an open query to write out.
    console_.SaveToTable(ToAnsi(file));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TfrmSQL::btnExportClick() {
  vedrix::qt::TFileRequest request;
  request.Title = QStringLiteral("Exportieren");
  request.Filter = QStringLiteral("Text (*.txt)|*.txt");
  // Nothing is put between folder and name, so DirAusgabe has to end in a path separator. The
  // start folder thus also carries a proposed file name.
  request.InitialFolder = FromAnsi(context_.dm.Defs().App.DirAusgabe + "zazo.txt");
  request.DefaultExtension = QStringLiteral("txt");
  request.ConfirmOverwrite = true;
  const QString file = context_.prompt.SaveFile(request);
  if (file.isEmpty()) return;
  try {
    service::ExportDelimited(console_.Query, ToAnsi(file));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TfrmSQL::btnVisibleFieldsClick() {
  TfrmVisFields chooser(console_.Query, this);
  // On OK the dialog has already changed the fields' visibility, but the present model still has
  // its old columns, so it is rebuilt. Cancelling leaves both as they were.
  if (chooser.exec() == QDialog::Accepted && console_.ResultOpen()) ShowResult();
}

void TfrmSQL::btnSQLRef1Click() {
  // One reference window at a time: the pointer turns null when closing deletes the window, and
  // the next click then opens a new one.
  if (reference_) return;
  reference_ = new TfrmSQLReferenz(
      this, [this](const QString& text) { context_.prompt.Message(TMessageKind::mkError, text); });
  const QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : this;
  const QRect frame = main->frameGeometry();
  // Places the window inside the right edge of the main window. With a left edge of 100, a width
  // of 1000 and a reference width of 128, x is 100 + 1000 - 128 - 20 = 952.
  reference_->move(frame.left() + frame.width() - reference_->width() - 20, frame.top() + 24);
  reference_->show();
}

void TfrmSQL::btnOpenScriptClick() {
  vedrix::qt::TFileRequest request;
  request.Filter = kScriptFilter;
  const QStringList files = context_.prompt.OpenFiles(request);
  if (files.isEmpty()) return;
  std::ifstream in(ToAnsi(files.first()), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The file is read in binary, so its carriage returns arrive unchanged and are taken out here:
  // "a\r\nb" becomes "a\nb". Saving puts them back.
  ScriptMemo->setPlainText(FromAnsi(text.str()).remove(QLatin1Char('\r')));
}

void TfrmSQL::btnSaveScriptClick() {
  vedrix::qt::TFileRequest request;
  request.Filter = kScriptFilter;
  request.InitialFolder = FromAnsi(context_.dm.Defs().App.DirService);
  const QString file = context_.prompt.SaveFile(request);
  if (file.isEmpty()) return;
  std::string bytes;
  // Each line gets its line end, the last one included: "a" and "b" are written as "a\r\nb\r\n".
  for (const std::string& line : AnsiLines(ScriptMemo->toPlainText())) bytes += line + "\r\n";
  // A failure comes back as a text, empty on success, so this handler tests the result where the
  // others catch an exception.
  const std::string error = WriteWholeFile(QFile::encodeName(file).toStdString(), bytes);
  if (!error.empty()) context_.prompt.Message(vedrix::qt::TMessageKind::mkError, QString::fromStdString(error));
}

// Follows the order of btnRunClick, with the old result hidden first and the buttons set last, but
// does not change to the grid page.
void TfrmSQL::btnRunScriptClick() {
  HideResult();
  try {
    console_.RunScript(AnsiLines(ScriptMemo->toPlainText()));
  } catch (const std::exception& error) {
    ShowError(error);
  }
  PageControlChange();
}

void TfrmSQL::ShowError(const std::exception& error) {
  // The full name is needed: a plain ShowError would find this one-argument member first, and the
  // call with two arguments would not compile.
  zazo::ui::ShowError(context_.prompt, error);
}

}  // namespace zazo::ui
