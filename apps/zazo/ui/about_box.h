// "Morvane:Zazo Info": the program's name and version from its version
// record, the maker's web page, and the latest released version, fetched
// from the maker's version page half a second after the box opens. The
// fetch runs beside the window, which stays responsive; it gives up after
// its time-out and then shows an empty value.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

inline constexpr std::string_view kMakerPage = "https://www.morvane.de";

class TfrmInfo : public QDialog {
 public:
  TfrmInfo(TUiContext& context, service::ILauncher& launcher, std::shared_ptr<service::IHttp> http,
           QWidget* parent = nullptr);
  ~TfrmInfo() override;

  // Set before the box is shown: the program file whose version record is
  // shown (this program by default), the version page and the time-out.
  std::string ProgramPath;
  std::string VersionAddress;
  std::chrono::milliseconds Timeout{5000};

  // True once the version page was asked for / its answer has arrived.
  bool FetchStarted() const { return fetch_started_; }
  bool FetchDone() const { return fetch_done_; }

  QLabel *Label1, *Label2, *Label5, *lbURL, *lBuild, *Label4;
  QPushButton* btnOK;
  QTimer* Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void VersionCheck();
  void CollectDone(const std::string& found);

  service::ILauncher& launcher_;
  std::shared_ptr<service::IHttp> http_;
  bool fetch_started_ = false;
  bool fetch_done_ = false;
};

}  // namespace zazo::ui
