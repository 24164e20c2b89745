// What every page of zazo's main window is: a widget on the data module and
// the program's seams, told by the main window when it becomes the current
// page and when it stops being it. The main window runs the page-change
// steps in their fixed order and calls these two at their places in it; a
// page never opens a table itself (the data module hands out what it reads).
#pragma once

#include <QWidget>
#include <memory>

#include "apps/common/prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"

namespace zazo::service {
class ILauncher;
class IHttp;
}  // namespace zazo::service

namespace zazo::reports {
class IReportPrinter;
class ISmtpSender;
}  // namespace zazo::reports

namespace zazo::ui {

// Handed to every page and dialog at construction. The program's main
// installs the real seams, tests and the render script recorders and a fixed
// clock. Pages that need a further seam (launcher, HTTP, mail, printer) find
// it here once that page exists; a null pointer means "not installed".
struct TUiContext {
  Tdm& dm;
  vedrix::qt::IPrompt& prompt;
  const IClock& clock;
  service::ILauncher* launcher = nullptr;     // files, folders, addresses to the desktop
  std::shared_ptr<service::IHttp> http = {};  // downloads and the version page
  reports::IReportPrinter* printer = nullptr;  // printing, the print dialog and the preview
  reports::ISmtpSender* smtp = nullptr;        // reports sent by e-mail
};

class TZazoPage : public QWidget {
 public:
  TZazoPage(TUiContext& context, QWidget* parent = nullptr) : QWidget(parent), context_(context) {}

  // The page became the current one (after the main window's own steps).
  virtual void PageEnter() {}
  // The page stops being the current one: post or store what is pending.
  // Answers false to keep the page (a refused post).
  virtual bool PageLeave() { return true; }
  // The user logged out: forget what the page showed.
  virtual void Reset() {}
  // A user logged in and his day table is open.
  virtual void LoggedIn() {}
  // The administrator's controls are shown or hidden (after a login of an
  // administrator, and at logout).
  virtual void ShowAdmin(bool /*visible*/) {}

 protected:
  TUiContext& Context() const { return context_; }

 private:
  TUiContext& context_;
};

}  // namespace zazo::ui
