// The wait for a download the user started ("Fernwartung"): a small modal
// dialog with the address, a progress bar and "Abbrechen". The download runs
// on a thread of its own while the dialog's event loop keeps the window
// working; Wait returns only once the download ended, after a cancel too,
// so nothing it wrote is still being written then.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdint>

#include "apps/zazo/service/launcher.h"

namespace zazo::ui {

class TDownloadDialog : public QDialog, public service::IDownloadWait {
 public:
  explicit TDownloadDialog(QWidget* parent = nullptr);
  ~TDownloadDialog() override;

  service::TDownloadEnd Wait(const std::string& address,
                             const std::function<bool(const service::TDownloadProgress& progress)>& download) override;

  QLabel *lblAddress, *lblReceived;
  QProgressBar* Bar;
  QPushButton* btnCancel;

 protected:
  // Escape and the window's close button cancel as "Abbrechen" does.
  void reject() override;

 private:
  void Cancel();
  // Shows what arrived so far; ends the wait once the download returned.
  void Poll();

  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> total_{-1};
  QTimer poll_;
  bool waiting_ = false;
};

}  // namespace zazo::ui
