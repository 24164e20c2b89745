// The print page on the offscreen platform: the report list, the period
// modes and the date correction, the employee choice with the
// all-employees table, the task items through a recording printer, the
// PDF with its proposed name and folder, the mail through a recording SMTP
// seam, the designer's hidden gesture, and leaving the page.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "apps/zazo/reports/pdf_tools.h"
#include "apps/zazo/reports/reports_fixture.h"
#include "apps/common/dataset_grid.h"
#include "apps/zazo/ui/mail_dialog.h"
#include "apps/zazo/ui/page_table.h"
#include "apps/zazo/ui/print_page.h"

namespace zazo::reports::testing {
namespace {

using vedrix::qt::TPromptKind;

class TRecordingPrinter : public IReportPrinter {
 public:
  bool Print(const TPreparedReport& report, const QString& job, bool with_dialog) override {
    calls.push_back({job, with_dialog ? "dialog" : "print", report.Pages.size()});
    return answer;
  }
  void Preview(const TPreparedReport& report, const QString& job) override {
    calls.push_back({job, "preview", report.Pages.size()});
  }
  // The print page always prints whole reports, never a page of its own.
  bool ChoosePrinter(QPrinter&) override {
    ADD_FAILURE() << "the print page asked for the print dialog alone";
    return false;
  }
  struct TCall {
    QString Job;
    QString What;
    std::size_t Pages;
  };
  QString LastError() const override { return error; }
  std::vector<TCall> calls;
  bool answer = true;  // what Print answers
  QString error;       // what LastError answers
};

class TRecordingSmtp : public ISmtpSender {
 public:
  void Send(const TMailSettings& settings, const TMailMessage& message, const TMailProgress& progress) override {
    sent_settings = settings;
    sent = message;
    QFile file(message.AttachmentPath);
    if (file.open(QIODevice::ReadOnly)) attachment = file.readAll();
    if (progress) progress(100);
  }
  TMailSettings sent_settings;
  TMailMessage sent;
  QByteArray attachment;
};

// Sees every progress dialog the program shows: how often one was shown
// and the values its bar went through.
class TProgressWatch : public QObject {
 public:
  TProgressWatch() { qApp->installEventFilter(this); }
  ~TProgressWatch() override { qApp->removeEventFilter(this); }
  int shown = 0;
  QString title;
  std::vector<int> values;
  int maximum = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QProgressDialog*>(watched);
    if (dialog != nullptr && event->type() == QEvent::Show) {
      ++shown;
      title = dialog->windowTitle();
      if (auto* bar = dialog->findChild<QProgressBar*>()) {
        connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
          values.push_back(value);
          maximum = bar->maximum();
        });
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

class PrintPageTest : public ReportsTest {
 protected:
  void Open(int employees) {
    SetUpRoot(employees);
    context_ = std::make_unique<zazo::ui::TUiContext>(zazo::ui::TUiContext{Dm(), prompt_, clock_});
    page_ = std::make_unique<zazo::ui::TPrintPage>(*context_, nullptr, &printer_, &smtp_);
    page_->show();
    page_->PageEnter();
  }
  template <typename T>
  T* Child(const char* name) {
    T* child = page_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Clicks a button where its caption starts (a radio button reacts only
  // on its indicator and caption).
  void Click(const char* name) {
    QAbstractButton* button = Child<QAbstractButton>(name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  // A click on character `index` of a date picker's text, where a user's
  // mouse lands.
  void ClickAtChar(QDateEdit& picker, int index) {
    QLineEdit* text = picker.findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    const int x = text->contentsRect().left() + text->textMargins().left() + 2 +
                  text->fontMetrics().horizontalAdvance(text->text().left(index)) + 1;
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(x, text->rect().center().y()));
    QApplication::processEvents();
  }
  QListWidget* List() { return Child<QListWidget>("lstReports"); }
  void ChooseReport(const QString& name) {
    const auto found = List()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    List()->setCurrentItem(found.front());
  }

  TRecordingPrinter printer_;
  TRecordingSmtp smtp_;
  std::unique_ptr<zazo::ui::TUiContext> context_;
  std::unique_ptr<zazo::ui::TPrintPage> page_;
};

TEST_F(PrintPageTest, EnteringListsTheReportsAndShowsTheEmployeesMonth) {
  Open(2);
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->item(0)->text(), "Jahresuebersicht");
  EXPECT_EQ(List()->item(1)->text(), "Monatsbericht");
  EXPECT_EQ(page_->SelectedReport(), "Jahresuebersicht");
  EXPECT_TRUE(Child<QRadioButton>("rbEinzeln")->isChecked());
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00001");
  // "Kompletter Monat" with today's month after the start.
  EXPECT_TRUE(Child<QRadioButton>("rbMonat")->isChecked());
  EXPECT_EQ(Child<QComboBox>("cbMonat")->currentText(), "März");
  EXPECT_EQ(page_->From(), QDate(2024, 3, 1));
  EXPECT_EQ(page_->To(), QDate(2024, 3, 31));
  EXPECT_FALSE(Child<QDateEdit>("dtVon")->isEnabled());
  Child<QComboBox>("cbMonat")->setCurrentIndex(1);
  EXPECT_EQ(page_->To(), QDate(2024, 2, 29));
  Click("rbJahr");
  EXPECT_EQ(page_->From(), QDate(2024, 1, 1));
  EXPECT_EQ(page_->To(), QDate(2024, 12, 31));
  EXPECT_FALSE(Child<QComboBox>("cbMonat")->isEnabled());
  Click("rbFrei");
  EXPECT_TRUE(Child<QDateEdit>("dtVon")->isEnabled());
  // A click into a date selects the part under the caret: the digits typed
  // next replace the day, then the month.
  QDateEdit* from = Child<QDateEdit>("dtVon");
  const std::size_t asked = prompt_.Asked().size();
  ClickAtChar(*from, 1);
  QTest::keyClicks(from, "15");
  EXPECT_EQ(page_->From(), QDate(2024, 1, 15));
  ClickAtChar(*from, 4);
  QTest::keyClicks(from, "06");
  EXPECT_EQ(page_->From(), QDate(2024, 6, 15));
  EXPECT_EQ(prompt_.Asked().size(), asked);
  // A date outside the open year is corrected with a warning.
  prompt_.AnswerMessage();
  Child<QDateEdit>("dtBis")->setDate(QDate(2025, 2, 1));
  EXPECT_EQ(page_->To(), QDate(2024, 12, 31));
  ASSERT_FALSE(prompt_.Asked().empty());
  EXPECT_EQ(prompt_.Asked().back().Text, "Das Datum war außerhalb der gültigen Spanne und wurde korrigiert.");
}

// The page the main window makes prints through the seams installed in the
// program's context; a printer that says why it failed is quoted.
TEST_F(PrintPageTest, ThePageMadeForTheWindowPrintsThroughTheInstalledSeams) {
  SetUpRoot(1);
  zazo::ui::TUiContext context{Dm(), prompt_, clock_};
  context.printer = &printer_;
  context.smtp = &smtp_;
  page_.reset(dynamic_cast<zazo::ui::TPrintPage*>(zazo::ui::MakePage(zazo::ui::tabPrint, context)));
  ASSERT_NE(page_, nullptr);
  page_->show();
  page_->PageEnter();
  ChooseReport("Monatsbericht");
  Click("btnDrucken");
  ASSERT_EQ(printer_.calls.size(), 1u);
  EXPECT_EQ(printer_.calls[0].What, "print");
  printer_.answer = false;
  printer_.error = reports::SNoPrinter;
  prompt_.AnswerMessage();
  Click("btnDrucken");
  ASSERT_FALSE(prompt_.Asked().empty());
  EXPECT_EQ(prompt_.Asked().back().Text,
            "Der Bericht konnte nicht gedruckt werden. Es ist kein Drucker eingerichtet. Richten Sie einen Drucker "
            "ein oder speichern Sie den Bericht mit \"Drucken PDF\".");
  page_.reset();
}

TEST_F(PrintPageTest, TaskItemsPrintPreviewAndDoubleClick) {
  Open(1);
  ChooseReport("Monatsbericht");
  Click("btnDrucken");
  Click("btnDruckenDialog");
  Click("btnVorschau");
  QListWidgetItem* item = List()->currentItem();
  const QPoint at = List()->visualItemRect(item).center();
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(printer_.calls.size(), 4u);
  EXPECT_EQ(printer_.calls[0].What, "print");
  EXPECT_EQ(printer_.calls[1].What, "dialog");
  EXPECT_EQ(printer_.calls[2].What, "preview");
  EXPECT_EQ(printer_.calls[3].What, "dialog");
  EXPECT_EQ(printer_.calls[0].Job, "Monatsbericht");
  EXPECT_GE(printer_.calls[0].Pages, 1u);
  // A printer that fails is reported.
  printer_.answer = false;
  prompt_.AnswerMessage();
  Click("btnDrucken");
  ASSERT_FALSE(prompt_.Asked().empty());
  EXPECT_EQ(prompt_.Asked().back().Text, "Der Bericht konnte nicht gedruckt werden.");
  // The single click loaded the template only.
  ASSERT_NE(page_->ClickedTemplate(), nullptr);
  EXPECT_FALSE(page_->ClickedTemplate()->Bands.empty());
  // Leaving switches the report data's filter off.
  EXPECT_TRUE(Dm().qry.Filtered());
  EXPECT_TRUE(page_->PageLeave());
  EXPECT_FALSE(Dm().qry.Filtered());
}

TEST_F(PrintPageTest, PdfOfOneEmployeeAndOfAllWithNamesTitlesAndFolders) {
  Open(2);
  ChooseReport("Monatsbericht");
  QTemporaryDir out;
  const QString first = out.filePath("eins.pdf");
  prompt_.AnswerSaveFile(first);
  auto watch = std::make_unique<TProgressWatch>();
  Click("btnPdf");
  ASSERT_TRUE(QFile::exists(first));
  // The export showed its progress, page by page up to the last.
  EXPECT_EQ(watch->shown, 1);
  EXPECT_EQ(watch->title, "Drucken PDF");
  ASSERT_FALSE(watch->values.empty());
  EXPECT_GT(watch->maximum, 0);
  EXPECT_EQ(watch->values.back(), watch->maximum);
  const vedrix::qt::TAskedPrompt& asked = prompt_.Asked().back();
  ASSERT_EQ(asked.Kind, TPromptKind::pkSaveFile);
  EXPECT_EQ(asked.File.FileName, "Mitarbeiter 1_Monatsbericht - 15.03.2024.pdf");
  EXPECT_EQ(asked.File.InitialFolder.toStdString(), root_ + "Ausgabe/");
  EXPECT_EQ(PdfInfo(first, "Title"), "Mitarbeiter 1: Monatsbericht");
  EXPECT_EQ(PdfInfo(first, "Subject"), "Morvane:Zazo Report: Monatsbericht");
  EXPECT_EQ(defs_.App.ExportedFileName, first.toStdString());

  // All employees, twice in one run; the next export proposes the last folder.
  Click("rbAlle");
  Click("rbAlle");
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, Dm().DBSession.PrivateDir() + "azAll");
  ChooseReport("Jahresuebersicht");
  Click("rbJahr");
  const QString second = out.filePath("alle.pdf");
  prompt_.AnswerSaveFile(second);
  watch = std::make_unique<TProgressWatch>();
  Click("btnPdf");
  EXPECT_EQ(watch->shown, 1);
  ASSERT_FALSE(watch->values.empty());
  EXPECT_GT(watch->maximum, 0);
  EXPECT_EQ(watch->values.back(), watch->maximum);
  watch.reset();
  EXPECT_EQ(prompt_.Asked().back().File.FileName, "Alle MA_Jahresuebersicht - 15.03.2024.pdf");
  EXPECT_EQ(prompt_.Asked().back().File.InitialFolder, out.path());
  EXPECT_EQ(PdfInfo(second, "Title"), "Alle Mitarbeiter: Jahresuebersicht");
  const QString text = PdfText(second);
  EXPECT_TRUE(text.contains("Mitarbeiter 1, Vorname 1") && text.contains("Mitarbeiter 2, Vorname 2"));

  // A cancelled file dialog writes nothing.
  prompt_.AnswerSaveFile(QString());
  Click("btnPdf");
  EXPECT_TRUE(defs_.App.ExportedFileName.empty());
  // Back to the shown employee.
  Click("rbEinzeln");
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00001");
}

TEST_F(PrintPageTest, AdministratorsChooseTheEmployeeInTheList) {
  Open(2);
  page_->ShowAdmin(false);
  auto* grid = Child<vedrix::qt::TDBGrid>("grdMitarbeiter");
  EXPECT_FALSE(grid->isVisible());
  EXPECT_FALSE(Child<QRadioButton>("rbAlle")->isVisible());
  page_->ShowAdmin(true);
  EXPECT_TRUE(grid->isVisible());
  ASSERT_EQ(grid->model()->rowCount(), 2);
  Click("rbAlle");
  EXPECT_TRUE(Child<QRadioButton>("rbAlle")->isChecked());
  // Choosing the second employee shows his days, which the reports read.
  if (qEnvironmentVariableIsSet("ZAZO_RENDER")) {
    page_->resize(900, 640);
    page_->grab().save(qEnvironmentVariable("ZAZO_RENDER") + "/print_page.png");
  }
  const QRect second = grid->visualRect(grid->model()->index(1, 0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00002");
  EXPECT_TRUE(Child<QRadioButton>("rbEinzeln")->isChecked());
}

TEST_F(PrintPageTest, PdfByMailThroughTheDialog) {
  Open(1);
  ChooseReport("Monatsbericht");
  // The PDF's progress dialog comes first; the mail dialog once the PDF is
  // written. The timer waits for the mail dialog and fills it in.
  bool filled = false;
  QTimer wait_for_mail;
  wait_for_mail.setInterval(5);
  QObject::connect(&wait_for_mail, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<zazo::ui::TMailDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || filled) return;
    filled = true;
    wait_for_mail.stop();
    dialog->findChild<QLineEdit*>("edEmpfaenger")->setText("chef@example.org");
    dialog->findChild<QLineEdit*>("edAbsender")->setText("zazo@example.org");
    dialog->findChild<QLineEdit*>("edServer")->setText("127.0.0.1");
    dialog->findChild<QLineEdit*>("edPasswort")->setText("geheim");
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnSenden"), Qt::LeftButton);
  });
  wait_for_mail.start();
  Click("btnPdfMail");
  ASSERT_TRUE(filled);
  EXPECT_EQ(smtp_.sent.Subject, "Morvane:Zazo Report: Monatsbericht");
  EXPECT_EQ(smtp_.sent_settings.Port, 25);
  EXPECT_EQ(smtp_.sent_settings.Recipient, "chef@example.org");
  EXPECT_TRUE(smtp_.attachment.startsWith("%PDF"));
  EXPECT_TRUE(smtp_.sent.AttachmentPath.endsWith("Mitarbeiter 1_Monatsbericht - 15.03.2024.pdf"));
  // The settings are kept beside zazo.ini, the password scrambled.
  QFile ini(QString::fromStdString(home_) + kMailIniName);
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray stored = ini.readAll();
  EXPECT_TRUE(stored.contains("chef@example.org"));
  EXPECT_FALSE(stored.contains("geheim"));
  // The attachment does not stay behind.
  EXPECT_FALSE(QFile::exists(smtp_.sent.AttachmentPath));
}

TEST_F(PrintPageTest, HiddenGestureRevealsTheDesigner) {
  Open(1);
  auto* button = Child<QPushButton>("btnDesigner");
  auto* label = Child<QLabel>("lblEinstellungen");
  QTest::mouseClick(label, Qt::RightButton, Qt::ControlModifier);
  EXPECT_FALSE(button->isVisible());
  QTest::mouseClick(label, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(button->isVisible());
  ChooseReport("Monatsbericht");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_NE(page_->Designer(), nullptr);
  EXPECT_TRUE(page_->Designer()->isVisible());
  EXPECT_FALSE(page_->Designer()->Template().Bands.empty());
  if (qEnvironmentVariableIsSet("ZAZO_RENDER")) {
    page_->Designer()->grab().save(qEnvironmentVariable("ZAZO_RENDER") + "/designer.png");
  }
}

}  // namespace
}  // namespace zazo::reports::testing
