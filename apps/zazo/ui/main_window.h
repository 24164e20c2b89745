// TfrmMain: zazo's main window. A borderless window (dragged by its
// background, closed and minimised by the buttons of its title bar,
// window_frame.h) over a page control
// of seven pages: the login page, then "Zeiten", "Jahresplan" and "Drucken"
// (enabled after login) and "Mitarbeiter", "Modelle" and "Optionen"
// (visible to administrators). It runs start-up when made and shut-down when
// closed, logs in and out, and runs the steps of a page change from one
// table in their fixed order. The pages come from page_table.cc.
//
// Every question goes through the context's prompt, every date through its
// clock.
#pragma once

#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "apps/zazo/data/login.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/login_page.h"
#include "apps/zazo/ui/page_table.h"
#include "apps/zazo/ui/window_frame.h"

namespace zazo::ui {

class TfrmMain : public TBorderlessWindow {
 public:
  // Runs start-up (data root, session, system table, the current year and
  // its settings, the employee names); StartResult() tells how it ended.
  TfrmMain(TUiContext& context, const TStartOptions& options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  TStartResult StartResult() const { return start_result_; }
  // The Name of every employee after start-up, in login-name order.
  const std::vector<std::string>& EmployeeNames() const { return employee_names_; }

  QTabWidget* PageControl() const { return pages_; }
  TLoginPage* LoginPage() const { return login_page_; }
  // Page `index`, made on first use: the page control holds an empty holder
  // for each page until the page is first shown or asked for here.
  TZazoPage* Page(int index);
  QLabel* ProductLabel() const { return title_bar_->ProductLabel(); }
  QLabel* UserLabel() const { return title_bar_->UserLabel(); }
  // The shown employee beside the pages; its name label is the employee
  // label ("keiner" while nobody is logged in).
  QLabel* EmployeeLabel() const { return employee_header_->NameLabel(); }
  TEmployeeHeader* EmployeeHeader() const { return employee_header_; }
  QLabel* DateLabel() const { return date_label_; }
  QToolButton* CloseButton() const { return title_bar_->CloseButton(); }
  QToolButton* MinimiseButton() const { return title_bar_->MinimiseButton(); }

  // The login button's tag: a user is logged in.
  bool LoggedIn() const { return login_.LoggedIn(); }
  // Opens the password change; page_table.cc's by default.
  std::function<void()> PasswordChange;

  // The handlers, callable as the controls call them.
  void btnLogInClick();
  void edPasswortEnter();
  void ShowAdminPages(bool visible);
  void RemindNewYear();
  void DateTimerTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TPageStep;
  void BuildWidgets();
  void FormShow();
  void Login();
  void Logout();
  // Enables the pages of a logged-in user (with their icons), or disables
  // them and hides the administrator's pages.
  void ShowUserPages(bool logged_in);
  // Runs the steps of leaving page `from` for page `to`; false keeps `from`.
  bool PageControlChanging(int from, int to);
  void CurrentChanged(int to);
  // Leaving or entering a page: the page's own call.
  bool LeavePage(int from, int to);
  bool EnterPage(int from, int to);
  bool LocateToday(int from, int to);
  bool PostEmployees(int from, int to);
  bool PostModels(int from, int to);
  bool PostTable(TZazoTable& table);
  void ConnectPage(int index, TZazoPage& page);
  // Calls `call` on every page made so far (pages made later catch up).
  template <typename Call>
  void ForEachPage(Call call);

  // What a page made later must catch up on: the last of login and logout
  // the pages were told of, and whether the administrator's controls show.
  enum class TPageState { Started, LoggedIn, Reset };

  TUiContext& context_;
  TStartResult start_result_ = TStartResult::NoYear;
  std::vector<std::string> employee_names_;
  QTabWidget* pages_ = nullptr;
  TLoginPage* login_page_ = nullptr;
  std::array<TZazoPage*, kPageCount> page_list_{};  // null until made
  std::array<QWidget*, kPageCount> page_holders_{};
  TPageState page_state_ = TPageState::Started;
  int admin_shown_ = 0;  // 1 while an administrator's controls show
  TTitleBar* title_bar_ = nullptr;
  TEmployeeHeader* employee_header_ = nullptr;
  TDateLabel* date_label_ = nullptr;
  TLogin login_;
  bool shown_ = false;
  bool shut_down_ = false;
  int current_page_ = tabLogin;
  bool switching_ = false;  // the page control is being put back
};

}  // namespace zazo::ui
