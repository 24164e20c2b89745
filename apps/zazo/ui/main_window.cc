#include "apps/zazo/ui/main_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/ui/page_tools.h"
#include "apps/zazo/ui/time_page.h"
#include "apps/zazo/ui/year_controls.h"
#include "apps/zazo/ui/year_page.h"
#include "platform/exceptions.h"

namespace zazo::ui {

// One step of a page change: it runs when `page` is left (`leaving`) or
// entered, and, when `other` is not -1, only when the change enters or
// leaves that page too.
struct TfrmMain::TPageStep {
  bool leaving;
  int page;
  int other;
  bool (TfrmMain::*run)(int from, int to);
};

namespace {

constexpr int kAny = -1;

}  // namespace

TfrmMain::TfrmMain(TUiContext& context, const TStartOptions& options, QWidget* parent)
    : TBorderlessWindow(parent), context_(context), login_(context.dm) {
  setWindowTitle(QStringLiteral("Morvane:Zazo"));
  PasswordChange = [this] { ShowPasswordChange(context_, this); };
  BuildWidgets();
  start_result_ = StartProgram(context_.dm, options, &employee_names_);
  DateTimerTimer();
}

TfrmMain::~TfrmMain() = default;

TZazoPage* TfrmMain::Page(int index) {
  TZazoPage*& page = page_list_.at(static_cast<std::size_t>(index));
  if (page != nullptr) return page;
  QWidget* holder = page_holders_.at(static_cast<std::size_t>(index));
  page = MakePage(index, context_);
  page->setParent(holder);
  holder->layout()->addWidget(page);
  page->show();
  ConnectPage(index, *page);
  // What the pages made earlier were told since start-up.
  if (page_state_ == TPageState::LoggedIn) {
    page->LoggedIn();
  } else if (page_state_ == TPageState::Reset) {
    page->Reset();
  }
  // Told whether the administrator's controls show also before the first
  // administrator's login, so that an employee never sees them.
  page->ShowAdmin(admin_shown_ == 1);
  return page;
}

// The links between pages, made when a page is made: the year plan opens
// the time page's employee list, and a year switch on the options page logs
// the user out.
void TfrmMain::ConnectPage(int index, TZazoPage& page) {
  if (index == tabYear) {
    static_cast<TYearPage&>(page).EmployeePopup = [this](const QPoint& at) {
      static_cast<TTimePage*>(Page(tabZeiten))->ShowEmployeePopup(at);
    };
  } else if (index == tabOptions) {
    YearControlsOf(page)->YearChanged = [this] { btnLogInClick(); };
  }
}

template <typename Call>
void TfrmMain::ForEachPage(Call call) {
  for (TZazoPage* page : page_list_) {
    if (page != nullptr) call(*page);
  }
}

void TfrmMain::BuildWidgets() {
  title_bar_ = new TTitleBar(context_);
  title_bar_->OnClose = [this] { close(); };
  title_bar_->OnMinimise = [this] { showMinimized(); };

  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("PageControl"));
  login_page_ = new TLoginPage(context_);
  page_list_[tabLogin] = login_page_;
  pages_->addTab(login_page_, PageCaption(tabLogin));
  for (int i = tabZeiten; i < kPageCount; ++i) {
    // The page itself is made when it is first shown (see Page).
    auto* holder = new QWidget;
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    page_holders_[static_cast<std::size_t>(i)] = holder;
    pages_->addTab(holder, PageCaption(i));
  }
  ShowUserPages(false);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int to) { CurrentChanged(to); });

  vedrix::qt::IPrompt& prompt = context_.prompt;
  connect(login_page_->btnLogIn(), &QPushButton::clicked, this, Guarded(prompt, [this] { btnLogInClick(); }));
  connect(login_page_->btnPasswortAendern(), &QPushButton::clicked, this,
          Guarded(prompt, [this] { PasswordChange(); }));
  connect(login_page_->btnBeenden(), &QPushButton::clicked, this, [this] { close(); });
  login_page_->OnPasswordEnter = Guarded(prompt, [this] { edPasswortEnter(); });

  date_label_ = new TDateLabel(context_.clock);
  auto* status = new QHBoxLayout;
  status->addStretch();
  status->addWidget(date_label_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_bar_);
  employee_header_ = new TEmployeeHeader(context_);
  // The login page shows the shown employee's picture too.
  employee_header_->OnPicture = [this](const QPixmap& picture) { login_page_->SetPicture(picture); };
  auto* body = new QHBoxLayout;
  body->addWidget(employee_header_);
  body->addWidget(pages_, 1);
  layout->addLayout(body, 1);
  layout->addLayout(status);
  resize(1100, 720);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  RunCommand(context_.prompt, [this] { FormShow(); });
}

void TfrmMain::FormShow() {
  ProductLabel()->setText(QStringLiteral("Morvane:Zazo"));
  ShowUserPages(false);
  DateTimerTimer();
  const TApp& app = context_.dm.Defs().App;
  (app.LoginSimple ? login_page_->edPasswort() : login_page_->edLoginName())->setFocus();
  if (start_result_ != TStartResult::Running) return;
  const std::optional<TLogin::TCredentials> skip = login_.SkipCredentials();
  if (!skip) return;
  login_page_->edLoginName()->setText(QString::fromStdString(skip->LoginName));
  login_page_->edPasswort()->setText(QString::fromStdString(skip->Password));
  btnLogInClick();
  if (LoggedIn() && context_.dm.tblCurr.Active()) pages_->setCurrentIndex(tabZeiten);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!shut_down_ && start_result_ != TStartResult::Terminated) {
    // A pending day the rule refused (the user corrects or cancels it), or
    // any other failure, shown: the window stays.
    if (!RunCommand(context_.prompt, [this] { ShutdownProgram(context_.dm); })) {
      event->ignore();
      return;
    }
    shut_down_ = true;
  }
  date_label_->Stop();
  QWidget::closeEvent(event);
}

void TfrmMain::btnLogInClick() {
  if (LoggedIn()) {
    Logout();
  } else {
    Login();
  }
}

void TfrmMain::Login() {
  const TLoginResult result = login_.LogIn(login_page_->edLoginName()->text().toStdString(),
                                           login_page_->edPasswort()->text().toStdString());
  if (result == TLoginResult::Failed) {
    login_page_->edPasswort()->setFocus();
    return;
  }
  if (result == TLoginResult::NoDayTable) return;
  UserLabel()->setText(QString::fromStdString(login_.UserCaption()));
  login_page_->ShowLoggedIn(true);
  ShowUserPages(true);
  employee_header_->SetLoggedIn(true);
  page_state_ = TPageState::LoggedIn;
  ForEachPage([](TZazoPage& page) { page.LoggedIn(); });
  if (context_.dm.Defs().User.UserIsAdmin) ShowAdminPages(true);
}

void TfrmMain::Logout() {
  if (pages_->currentIndex() != tabLogin) {
    pages_->setCurrentIndex(tabLogin);
    if (pages_->currentIndex() != tabLogin) return;  // a pending change was refused
  }
  login_.LogOut();
  login_page_->ShowLoggedIn(false);
  UserLabel()->setText(QStringLiteral("-"));
  ShowUserPages(false);
  employee_header_->SetLoggedIn(false);
  page_state_ = TPageState::Reset;
  ForEachPage([](TZazoPage& page) { page.Reset(); });
  ShowAdminPages(false);
  login_page_->edLoginName()->setFocus();
}

void TfrmMain::ShowUserPages(bool logged_in) {
  const QStyle::StandardPixmap icons[] = {QStyle::SP_FileDialogDetailedView, QStyle::SP_FileDialogListView,
                                          QStyle::SP_DialogSaveButton};
  for (int i = tabZeiten; i <= tabPrint; ++i) {
    pages_->setTabIcon(i, logged_in ? style()->standardIcon(icons[i - tabZeiten]) : QIcon());
    pages_->setTabEnabled(i, logged_in);
  }
  if (logged_in) return;
  for (int i = tabMA; i <= tabOptions; ++i) pages_->setTabVisible(i, false);
}

void TfrmMain::edPasswortEnter() {
  if (!login_.OffersPassword(login_page_->edLoginName()->text().toStdString())) return;
  context_.prompt.Message(vedrix::qt::TMessageKind::mkInformation,
                          QString::fromUtf8("Es ist kein Passwort für Sie hinterlegt. "
                                            "Bestimmen Sie jetzt Ihr Passwort."));
  PasswordChange();
}

void TfrmMain::ShowAdminPages(bool visible) {
  for (int i = tabMA; i <= tabOptions; ++i) pages_->setTabVisible(i, visible);
  admin_shown_ = visible ? 1 : 0;
  ForEachPage([visible](TZazoPage& page) { page.ShowAdmin(visible); });
  RemindNewYear();
}

void TfrmMain::RemindNewYear() {
  const TDate today = context_.clock.Today();
  if (today.month() != std::chrono::December) return;
  const std::string next = std::to_string(static_cast<int>(today.year()) + 1);
  if (FolderExists(context_.dm.Defs().App.DirSysFile + next)) return;
  context_.prompt.Message(vedrix::qt::TMessageKind::mkInformation,
                          QString::fromUtf8("Vergessen Sie nicht vor Beginn des neuen Jahres "
                                            "den neuen Jahrgang anzulegen."));
}

void TfrmMain::DateTimerTimer() { date_label_->Update(); }

// ---- page change ------------------------------------------------------------

bool TfrmMain::LeavePage(int from, int /*to*/) { return Page(from)->PageLeave(); }

bool TfrmMain::EnterPage(int /*from*/, int to) {
  Page(to)->PageEnter();
  return true;
}

bool TfrmMain::LocateToday(int /*from*/, int /*to*/) {
  LocateDay(context_.dm, context_.clock.Today());
  return true;
}

bool TfrmMain::PostTable(TZazoTable& table) {
  try {
    table.Browse(true);
  } catch (const vedrix::EAbort&) {
    return false;
  }
  return true;
}

bool TfrmMain::PostEmployees(int from, int to) { return PostTable(context_.dm.tblMA) && LeavePage(from, to); }

bool TfrmMain::PostModels(int from, int to) { return PostTable(context_.dm.tblModell) && LeavePage(from, to); }

bool TfrmMain::PageControlChanging(int from, int to) {
  // The steps in their order. A step that answers false (a refused post)
  // keeps the page that was left.
  static const TPageStep kSteps[] = {
      {true, tabOptions, kAny, &TfrmMain::LeavePage},        // store the options
      {true, tabLogin, tabZeiten, &TfrmMain::LocateToday},   // today's week in view
      {false, tabZeiten, kAny, &TfrmMain::EnterPage},        // export button, admin edits, model
      {true, tabZeiten, kAny, &TfrmMain::LeavePage},         // post the day
      {false, tabYear, kAny, &TfrmMain::EnterPage},          // fill the year grid
      {true, tabPrint, kAny, &TfrmMain::LeavePage},          // report filter off
      {false, tabPrint, kAny, &TfrmMain::EnterPage},         // list the reports
      {true, tabMA, kAny, &TfrmMain::PostEmployees},         // post the employee
      {false, tabModelle, kAny, &TfrmMain::EnterPage},       // weekday tab colours
      {true, tabModelle, kAny, &TfrmMain::PostModels},       // post the model
      {false, tabOptions, kAny, &TfrmMain::EnterPage},       // show the options
      // The pages' own calls where no step of their own comes first.
      {true, tabYear, kAny, &TfrmMain::LeavePage},
      {false, tabMA, kAny, &TfrmMain::EnterPage},
  };
  for (const TPageStep& step : kSteps) {
    const bool applies = step.leaving ? (from == step.page && (step.other == kAny || to == step.other))
                                      : (to == step.page && (step.other == kAny || from == step.other));
    if (applies && !(this->*step.run)(from, to)) return false;
  }
  return true;
}

void TfrmMain::CurrentChanged(int to) {
  if (switching_ || to == current_page_) return;
  const int from = current_page_;
  bool allowed = false;
  RunCommand(context_.prompt, [&] {
    if (to >= 0 && to < kPageCount) Page(to);  // made before the steps reach it
    allowed = PageControlChanging(from, to);
  });
  if (!allowed) {
    switching_ = true;
    pages_->setCurrentIndex(from);
    switching_ = false;
    return;
  }
  current_page_ = to;
}

}  // namespace zazo::ui
