// The service commands of the options page ("Datensicherung", "Datenordner
// öffnen", "Fernwartung", "Service-Schnittstelle") as one widget the page
// embeds, and the login page's "Programm Informationen" and "Programm
// Handbuch".
//
// "Service-Schnittstelle" refuses a left click; a right click with Ctrl and
// Alt held asks for the access code and opens the console.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>
#include <memory>

#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

// A button that also reports a right click made with Ctrl and Alt held.
class TGestureButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  std::function<void()> OnHiddenGesture;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// How the commands show a modal dialog; tests replace it to look at the
// dialog instead of waiting for a user.
using TShowModal = std::function<int(QDialog& dialog)>;
int ExecModal(QDialog& dialog);

class TOptionsCommands : public QWidget {
 public:
  // The launcher and HTTP seams come from the context.
  explicit TOptionsCommands(TUiContext& context, QWidget* parent = nullptr);

  // After a restore: the options page shows its settings again.
  std::function<void()> OnRestored;
  TShowModal ShowModal = ExecModal;

  QPushButton *btnBackup, *btnDataFolder, *btnRemote;
  TGestureButton* btnService;

  void BackupClick();
  void DataFolderClick();
  void RemoteClick();
  void ServiceClick();
  void ServiceGesture();

 private:
  TUiContext& context_;
};

// The login page's "Programm Informationen" (the about box, modal) and
// "Programm Handbuch" (DirHome + "Morvane-Zazo.pdf" through the launcher).
class TProgramCommands : public QWidget {
 public:
  explicit TProgramCommands(TUiContext& context, QWidget* parent = nullptr);

  TShowModal ShowModal = ExecModal;
  QPushButton *btnInfo, *btnManual;

  void InfoClick();
  // False when no launcher is installed or the desktop refused.
  bool ManualClick();

 private:
  TUiContext& context_;
};

}  // namespace zazo::ui
