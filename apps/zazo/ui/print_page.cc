/*
 * Turns a chosen report, a period, one or all employees and a comment into a printout, a preview,
 * a PDF or a mail with the PDF attached. The output actions share one path: Load reads the page's
 * current choices into loaded_, and Prepare builds the pages from it, so Prepare must follow a
 * successful Load. The period buttons drive the two date pickers, whose dates Load passes on. The
 * employee choice goes along with the print source in the data module, and the employee grid
 * exists only between PageEnter and PageLeave, because its view holds the employee table open.
 */
#include "apps/zazo/ui/print_page.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "apps/common/german.h"
#include "apps/common/time_picker.h"
#include "apps/common/wait_cursor.h"
#include "apps/zazo/data/balances.h"
#include "apps/zazo/reports/report_output.h"
#include "apps/zazo/ui/mail_dialog.h"
#include "apps/zazo/ui/page_tools.h"
#include "platform/cp1252.h"

namespace zazo::ui {

namespace {

using vedrix::qt::TMessageKind;

QString FromAnsi(const std::string& text) { return QString::fromStdString(vedrix::Cp1252ToUtf8(text)); }

using vedrix::qt::TWaitCursor;

QDate ToQDate(TDate date) {
  return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())));
}

QPushButton* TaskButton(QWidget* parent, QLayout* layout, const QString& caption, const char* name) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  layout->addWidget(button);
  return button;
}

}  // namespace

TPrintPage::TPrintPage(TUiContext& context, QWidget* parent, reports::IReportPrinter* printer,
                       reports::ISmtpSender* smtp)
    : TZazoPage(context, parent), ds_ma_(&context.dm.tblMA) {
  ds_ma_.SetAutoEdit(false);
  // The seams the program installed at start, unless a caller hands in its
  // own; without one the page prints and mails nothing.
  printer_ = printer != nullptr ? printer : context.printer;
  smtp_ = smtp != nullptr ? smtp : context.smtp;
  // From here on neither pointer is null; printing, previewing and mailing use them without a
  // test.
  if (printer_ == nullptr) printer_ = &no_printer_;
  if (smtp_ == nullptr) smtp_ = &no_smtp_;

  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  settings_label_ = new QLabel(QStringLiteral("Druckausgabe Einstellungen"), this);
  settings_label_->setObjectName("lblEinstellungen");
  // A QLabel has no signal for mouse presses, so eventFilter looks for them.
  settings_label_->installEventFilter(this);
  left->addWidget(settings_label_);
  reports_ = new QListWidget(this);
  reports_->setObjectName("lstReports");
  reports_->setIconSize(QSize(24, 24));
  left->addWidget(reports_, 1);

  // Radio buttons exclude each other among children of the same parent. The period choices and the
  // employee choices therefore sit in separate group boxes; under one parent, choosing a month
  // would untick the employee choice.
  auto* period = new QGroupBox(QStringLiteral("Zeitraum"), this);
  auto* period_layout = new QVBoxLayout(period);
  free_ = new QRadioButton(QStringLiteral("Freier Zeitraum"), period);
  free_->setObjectName("rbFrei");
  month_ = new QRadioButton(QStringLiteral("Kompletter Monat"), period);
  month_->setObjectName("rbMonat");
  year_ = new QRadioButton(QStringLiteral("Komplettes Jahr"), period);
  year_->setObjectName("rbJahr");
  months_ = new QComboBox(period);
  months_->setObjectName("cbMonat");
  // Item 0 is month 1; Reset and PeriodChanged convert between index and month by this offset of
  // one.
  for (int m = 1; m <= 12; ++m) months_->addItem(QString::fromStdString(LongMonthName(m)));
  const auto picker = [period](const char* name) {
    auto* edit = new QDateEdit(period);
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(vedrix::qt::kGermanDateFormat);
    vedrix::qt::SelectSectionOnClick(edit);
    return edit;
  };
  from_ = picker("dtVon");
  to_ = picker("dtBis");
  period_layout->addWidget(free_);
  period_layout->addWidget(month_);
  period_layout->addWidget(months_);
  period_layout->addWidget(year_);
  auto* dates = new QHBoxLayout;
  dates->addWidget(new QLabel(QStringLiteral("Von"), period));
  dates->addWidget(from_);
  dates->addWidget(new QLabel(QStringLiteral("Bis"), period));
  dates->addWidget(to_);
  period_layout->addLayout(dates);
  left->addWidget(period);

  auto* who = new QGroupBox(this);
  auto* who_layout = new QVBoxLayout(who);
  employees_label_ = new QLabel(QStringLiteral("Daten für Mitarbeiter"), who);
  single_ = new QRadioButton(QStringLiteral("Einzelner Mitarbeiter"), who);
  single_->setObjectName("rbEinzeln");
  all_ = new QRadioButton(QStringLiteral("Alle Mitarbeiter"), who);
  all_->setObjectName("rbAlle");
  employees_grid_ = new vedrix::qt::TDBGrid(who);
  employees_grid_->setObjectName("grdMitarbeiter");
  employees_grid_->verticalHeader()->hide();
  employees_grid_->horizontalHeader()->setStretchLastSection(true);
  employees_grid_->setMinimumHeight(100);
  employees_grid_->OnError = [this](const std::exception& error) { ShowError(error); };
  // Choosing an employee shows his day table, which the reports then read.
  connect(employees_grid_, &QAbstractItemView::clicked, this, [this] {
    // The click ticks the single choice only while the print source is the current day table.
    // setChecked emits no clicked signal, so ChooseSingle does not run from here.
    if (Context().dm.Defs().App.PrintCurrSourceFile == Context().dm.tblCurr.TableName()) single_->setChecked(true);
  });
  who_layout->addWidget(employees_label_);
  who_layout->addWidget(employees_grid_);
  who_layout->addWidget(single_);
  who_layout->addWidget(all_);
  left->addWidget(who);

  left->addWidget(new QLabel(QStringLiteral("Report-Kommentar"), this));
  comment_ = new QLineEdit(this);
  comment_->setObjectName("edKommentar");
  left->addWidget(comment_);
  layout->addLayout(left, 1);

  auto* tasks = new QGroupBox(QStringLiteral("Aufgaben"), this);
  auto* task_layout = new QVBoxLayout(tasks);
  connect(TaskButton(tasks, task_layout, QStringLiteral("Drucken"), "btnDrucken"), &QPushButton::clicked, this,
          Guarded(Context().prompt, [this] { PrintReport(false); }));
  connect(TaskButton(tasks, task_layout, QStringLiteral("Drucken Dialog"), "btnDruckenDialog"), &QPushButton::clicked,
          this, Guarded(Context().prompt, [this] { PrintReport(true); }));
  connect(TaskButton(tasks, task_layout, QStringLiteral("Druckvorschau"), "btnVorschau"), &QPushButton::clicked, this,
          Guarded(Context().prompt, [this] { PreviewReport(); }));
  connect(TaskButton(tasks, task_layout, QStringLiteral("Drucken PDF"), "btnPdf"), &QPushButton::clicked, this,
          Guarded(Context().prompt, [this] { PrintPdf(); }));
  connect(TaskButton(tasks, task_layout, QStringLiteral("Drucken PDF + Email"), "btnPdfMail"), &QPushButton::clicked,
          this, Guarded(Context().prompt, [this] { PrintPdfMail(); }));
  designer_button_ = TaskButton(tasks, task_layout, QStringLiteral("Designer"), "btnDesigner");
  // Shown only by the key and mouse combination in eventFilter.
  designer_button_->setVisible(false);
  connect(designer_button_, &QPushButton::clicked, this, Guarded(Context().prompt, [this] { OpenDesigner(); }));
  task_layout->addStretch(1);
  layout->addWidget(tasks);

  // Changing the choice fires toggled for the button left as well as for the one chosen, so
  // PeriodChanged runs twice. It reads the state of the widgets instead of the signal's argument,
  // so the second run sets the same dates again.
  connect(free_, &QRadioButton::toggled, this, &TPrintPage::PeriodChanged);
  connect(month_, &QRadioButton::toggled, this, &TPrintPage::PeriodChanged);
  connect(year_, &QRadioButton::toggled, this, &TPrintPage::PeriodChanged);
  connect(months_, &QComboBox::currentIndexChanged, this, &TPrintPage::PeriodChanged);
  for (QDateEdit* edit : {from_, to_}) {
    connect(edit, &QDateEdit::dateChanged, this, [this, edit] { DateChanged(edit); });
    // While the calendar is open the check waits; closing it runs it.
    edit->calendarWidget()->installEventFilter(this);
  }
  // Connected to clicked, not toggled: ChooseSingle, ChooseAll and PageEnter call setChecked
  // themselves, and with toggled that would reset or rebuild the print source once more.
  connect(single_, &QRadioButton::clicked, this, Guarded(Context().prompt, [this] { ChooseSingle(); }));
  connect(all_, &QRadioButton::clicked, this, Guarded(Context().prompt, [this] { ChooseAll(); }));
  connect(reports_, &QListWidget::itemClicked, this, [this] {
    // A single click loads the template only.
    try {
      const std::string file = WithDelimiter(Context().dm.Defs().App.DirReport) +
                               vedrix::Utf8ToCp1252(SelectedReport().toStdString()) + ".fr3";
      clicked_ = std::make_unique<reports::TReportTemplate>(
          reports::LoadTemplate(QString::fromStdString(vedrix::Cp1252ToUtf8(file))));
    } catch (const std::exception& e) {
      ShowError(e);
    }
  });
  connect(reports_, &QListWidget::itemDoubleClicked, this, Guarded(Context().prompt, [this] { PrintReport(true); }));
  Reset();
}

TPrintPage::~TPrintPage() {
  // The grid is a child widget and goes after the members it reads.
  employees_grid_->SetDataSetModel(nullptr);
}

// The year the data belongs to, which need not be the calendar year; the clock's year stands in
// when the text is not a number.
int TPrintPage::Year() const {
  bool ok = false;
  const int year = QString::fromStdString(Context().dm.Defs().App.Jahrgang).toInt(&ok);
  return ok ? year : Context().clock.CurrentYear();
}

void TPrintPage::Reset() {
  DropEmployeeGrid();
  // Months count from 1 and the items from 0: in March, month 3 selects index 2.
  months_->setCurrentIndex(static_cast<int>(static_cast<unsigned>(Context().clock.Today().month())) - 1);
  month_->setChecked(true);
  comment_->clear();
  // Called explicitly because setChecked and setCurrentIndex emit nothing when the value stays the
  // same. After a change of the data's year with the same month chosen, the dates would otherwise
  // keep the old year.
  PeriodChanged();
}

void TPrintPage::LoggedIn() { Reset(); }

void TPrintPage::ShowAdmin(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{employees_label_, employees_grid_, single_, all_}) {
    w->setVisible(visible);
  }
}

// Takes the parts down from user to source: the grid lets go of the model before the model is
// destroyed, and the model goes before the view it reads.
void TPrintPage::DropEmployeeGrid() {
  employees_grid_->SetDataSetModel(nullptr);
  ma_model_.reset();
  ma_view_.reset();
}

void TPrintPage::FillEmployeeGrid() {
  Tdm& dm = Context().dm;
  DropEmployeeGrid();
  // With the employee table closed the grid stays empty.
  if (!dm.tblMA.Active()) return;
  if (ma_view_ == nullptr) ma_view_ = dm.NewGridView(dm.tblMA);
  // Made anew on each visit: the employees or their order may have changed.
  ma_view_->Follow();
  ma_view_->View().Refresh();
  ma_model_ =
      std::make_unique<vedrix::qt::TDataSetTableModel>(ds_ma_, ma_view_->View(), std::vector<std::string>{"Name"});
  employees_grid_->SetDataSetModel(ma_model_.get());
}

void TPrintPage::PageEnter() {
  FillEmployeeGrid();
  ListReports();
  // Ticking the button below in code does not run ChooseSingle, so the source is reset here to
  // match the choice shown.
  reports::ResetPrintSource(Context().dm);
  single_->setChecked(true);
}

bool TPrintPage::PageLeave() {
  // Takes the filter off the data module's query, so that it does not outlast the visit to this
  // page.
  Context().dm.qry.SetFiltered(false);
  // The employee list's view of the employee table is made again on the
  // next visit; kept open it would hold the table (a new year needs it
  // alone).
  DropEmployeeGrid();
  return true;
}

void TPrintPage::ListReports() {
  reports_->clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const QString& name : reports::ListReports(Context().dm.Defs().App.DirReport)) {
    reports_->addItem(new QListWidgetItem(icon, name));
  }
  // Preselects the first report, so the task buttons work without a click in the list.
  if (reports_->count() > 0) reports_->setCurrentRow(0);
}

QString TPrintPage::SelectedReport() const {
  const QListWidgetItem* item = reports_->currentItem();
  return item == nullptr ? QString() : item->text();
}

QDate TPrintPage::From() const { return from_->date(); }
QDate TPrintPage::To() const { return to_->date(); }

void TPrintPage::PeriodChanged() {
  months_->setEnabled(month_->isChecked());
  from_->setEnabled(free_->isChecked());
  to_->setEnabled(free_->isChecked());
  std::pair<QDate, QDate> range;
  if (month_->isChecked()) {
    // Index 1, February, becomes month 2.
    range = reports::MonthRange(Year(), months_->currentIndex() + 1);
  } else if (year_->isChecked()) {
    range = reports::YearRange(Year());
  } else {
    // A free period starts with the dates already in the pickers; only the enabled state changes.
    return;
  }
  // setDate emits dateChanged at once. The flag makes DateChanged return immediately, so filling
  // in a range neither corrects a date nor shows a warning.
  checking_date_ = true;
  from_->setDate(range.first);
  to_->setDate(range.second);
  checking_date_ = false;
}

// Holds a date the user picked to the year of the data. While the calendar is open it returns at
// once, so browsing through months brings up no warnings; eventFilter calls it again when the
// calendar closes.
void TPrintPage::DateChanged(QDateEdit* picker) {
  if (checking_date_ || picker->calendarWidget()->isVisible()) return;
  bool corrected = false;
  const QDate date = reports::ClampToYear(picker->date(), Year(), corrected);
  if (!corrected) return;
  // Setting the corrected date would call this method again; the flag stops that, and the user
  // gets a single warning.
  checking_date_ = true;
  picker->setDate(date);
  checking_date_ = false;
  Context().prompt.Message(TMessageKind::mkWarning, QString::fromUtf8(reports::kDateCorrected));
}

bool TPrintPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == settings_label_ && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    // A right click on the settings label with Ctrl and Alt both held reveals the designer button,
    // which then stays visible. Other modifiers held as well do not matter, since only these two
    // are masked out.
    if (mouse->button() == Qt::RightButton && (mouse->modifiers() & both) == both) designer_button_->setVisible(true);
  }
  // When the Hide event arrives the calendar no longer counts as visible, so the check in
  // DateChanged goes ahead.
  if (event->type() == QEvent::Hide) {
    for (QDateEdit* edit : {from_, to_}) {
      if (watched == edit->calendarWidget()) DateChanged(edit);
    }
  }
  // Events are only watched, not consumed; the base class decides whether they go on to the
  // widget.
  return TZazoPage::eventFilter(watched, event);
}

void TPrintPage::ChooseSingle() {
  reports::ResetPrintSource(Context().dm);
  single_->setChecked(true);
}

void TPrintPage::ChooseAll() {
  try {
    // The wait cursor belongs to the try block, so it is gone before ShowError opens its message.
    TWaitCursor wait;
    reports::BuildAllEmployeesTable(Context().dm);
    all_->setChecked(true);
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

bool TPrintPage::AllEmployees() const { return all_->isChecked(); }

// The long wording goes into the PDF's title, the short one into its file name. For a single
// employee both are the name in the employee table's current row, or empty when the table is
// closed or has no rows.
QString TPrintPage::Who(bool for_title) const {
  if (AllEmployees()) return for_title ? QStringLiteral("Alle Mitarbeiter") : QStringLiteral("Alle MA");
  const TZazoTable& employees = Context().dm.tblMA;
  if (!employees.Active() || employees.IsEmpty()) return {};
  return FromAnsi(employees.FieldByName("Name").AsString());
}

void TPrintPage::ShowError(const std::exception& error) {
  Context().prompt.Message(TMessageKind::mkError, QString::fromUtf8(error.what()));
}

// Replaces loaded_ with the selected report, read anew for the current comment and dates. False
// means nothing may be prepared: either an error was shown, or the loaded report has no name, in
// which case the action ends without a message.
bool TPrintPage::Load() {
  try {
    TWaitCursor wait;
    loaded_ = reports::LoadReport(Context().dm, SelectedReport(), comment_->text(), From(), To());
    return !loaded_.Name.isEmpty();
  } catch (const std::exception& e) {
    ShowError(e);
    return false;
  }
}

// The template is a parameter of its own so that the designer can have its edited template
// prepared with the data already in loaded_; the other callers pass the loaded template.
reports::TPreparedReport TPrintPage::Prepare(const reports::TReportTemplate& report) {
  return reports::PrepareLoadedReport(Context().dm, loaded_, report, ToQDate(Context().clock.Today()));
}

void TPrintPage::PrintReport(bool with_dialog) {
  if (!Load()) return;
  try {
    // With the dialog a false answer may be the user's cancel; without it
    // the printer could not be used.
    if (!printer_->Print(Prepare(loaded_.Template), loaded_.Name, with_dialog) && !with_dialog) {
      const QString why = printer_->LastError();
      Context().prompt.Message(TMessageKind::mkError, QStringLiteral("Der Bericht konnte nicht gedruckt werden.") +
                                                          (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
    }
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TPrintPage::PreviewReport() {
  if (!Load()) return;
  try {
    printer_->Preview(Prepare(loaded_.Template), loaded_.Name);
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

bool TPrintPage::WritePdfTo(const QString& path) {
  // The progress shows from the start: preparing many employees' pages
  // takes a while before the first page is drawn.
  QProgressDialog progress(QStringLiteral("PDF wird erstellt ..."), QString(), 0, 0, this);
  progress.setObjectName(QStringLiteral("dlgPdfFortschritt"));
  progress.setWindowTitle(QStringLiteral("Drucken PDF"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  // With auto close or auto reset the dialog would vanish or start over on reaching the last page;
  // this way it stays until the function returns.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.show();
  // Lets the dialog paint before Prepare blocks the event loop. User input is held back, so no
  // second action can start in between.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  try {
    TWaitCursor wait;
    const reports::TPreparedReport prepared = Prepare(loaded_.Template);
    // From here the bar counts pages: with 12 pages it runs from 0 to 12.
    progress.setMaximum(static_cast<int>(prepared.Pages.size()));
    progress.setValue(0);
    reports::WritePdf(prepared, path,
                      {reports::PdfTitle(Who(true), loaded_.Name), QString::fromUtf8(reports::kPdfAuthor),
                       reports::ReportSubject(loaded_.Name)},
                      [&progress](int done, int pages) {
                        progress.setLabelText(QStringLiteral("Seite %1 von %2").arg(done).arg(pages));
                        // For a modal progress dialog setValue also processes pending events,
                        // which paints the new label and bar; the label is therefore set first.
                        progress.setValue(done);
                      });
    return true;
  } catch (const std::exception& e) {
    // The modal progress window has to be out of the way before the error message asks for an
    // answer.
    progress.hide();
    ShowError(e);
    return false;
  }
}

bool TPrintPage::PrintPdf() {
  TApp& app = Context().dm.Defs().App;
  // Cleared before anything can fail, so after a cancel or an error the name is empty and not that
  // of an earlier export.
  app.ExportedFileName.clear();
  if (!Load()) return false;
  vedrix::qt::TFileRequest request;
  request.Title = QStringLiteral("PDF speichern");
  request.Filter = QStringLiteral("PDF-Datei (*.pdf)|*.pdf");
  request.DefaultExtension = QStringLiteral("pdf");
  request.InitialFolder =
      last_pdf_folder_.isEmpty() ? QString::fromStdString(vedrix::Cp1252ToUtf8(app.DirAusgabe)) : last_pdf_folder_;
  request.FileName = reports::PdfFileName(Who(false), loaded_.Name, ToQDate(Context().clock.Today()));
  QString path = Context().prompt.SaveFile(request);
  if (path.isEmpty()) return false;
  // A bare name such as "a.pdf" is placed in the folder the prompt started with; otherwise it
  // would end up in the process's working directory.
  if (QFileInfo(path).isRelative()) path = QDir(request.InitialFolder).filePath(path);
  if (!WritePdfTo(path)) return false;
  // Remembered only after a successful write, so a folder that could not be written to is not
  // offered next time.
  last_pdf_folder_ = QFileInfo(path).absolutePath();
  app.ExportedFileName = vedrix::Utf8ToCp1252(path.toStdString());
  return true;
}

void TPrintPage::PrintPdfMail() {
  if (!Load()) return;
  const TApp& app = Context().dm.Defs().App;
  // The attachment is written into this run's private folder.
  const QString folder = QString::fromStdString(vedrix::Cp1252ToUtf8(WithDelimiter(app.DirTemp)));
  const QString path = folder + reports::PdfFileName(Who(false), loaded_.Name, ToQDate(Context().clock.Today()));
  if (!WritePdfTo(path)) return;
  const QString ini = QString::fromStdString(vedrix::Cp1252ToUtf8(app.DirHome)) + reports::kMailIniName;
  TMailDialog dialog(*smtp_, ini,
                     {reports::ReportSubject(loaded_.Name), loaded_.Master.Title + QLatin1Char('\n') + loaded_.Master.Lead,
                      path},
                     this);
  dialog.exec();
  // An error left from an earlier attempt is not reported once the mail has gone out.
  if (!dialog.Error().isEmpty() && !dialog.Sent()) Context().prompt.Message(TMessageKind::mkError, dialog.Error());
  // Runs whether or not the mail was sent, and only after exec has returned, because the dialog
  // attaches the file from this path.
  QFile::remove(path);
}

void TPrintPage::OpenDesigner() {
  if (!Load()) return;
  const std::string file =
      WithDelimiter(Context().dm.Defs().App.DirReport) + vedrix::Utf8ToCp1252(loaded_.Name.toStdString()) + ".fr3";
  // An open designer is closed first, so its window does not stay beside the new one.
  if (designer_ != nullptr) designer_->close();
  // The callback prepares pages with loaded_ as it stands when called, not with a copy taken here;
  // the template being edited is handed in by the designer.
  designer_ = new reports::TReportDesigner(
      QString::fromStdString(vedrix::Cp1252ToUtf8(file)), loaded_.Template,
      [this](const reports::TReportTemplate& report) { return Prepare(report); }, printer_, Context().prompt, this);
  // Despite its parent the designer becomes a window of its own. It is shown without blocking, so
  // it outlives this call, and closing it deletes it.
  designer_->setWindowFlag(Qt::Window);
  designer_->setAttribute(Qt::WA_DeleteOnClose);
  designer_->show();
}

}  // namespace zazo::ui
