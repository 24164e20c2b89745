// "Fernwartung": the remote-maintenance program in the data root's FW
// folder. An existing "Remotehost.exe" is shown in its folder; otherwise the
// user confirms the download address, the file is downloaded as
// "wartung.exe" into that folder and the folder is shown. Nothing
// downloaded is ever run: the user starts it himself. The download runs
// through the wait it is handed, which may let the user cancel it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "apps/common/prompt.h"
#include "apps/zazo/data/settings.h"
#include "apps/zazo/service/launcher.h"

namespace zazo::service {

inline constexpr std::string_view SDownloadOk = "Download erfolgreich!";
inline constexpr std::string_view SDownloadFailed = "Fehler beim Download von ";
inline constexpr std::string_view SDownloadCancelled =
    "Der Download wurde abgebrochen. Es wurde nichts gespeichert.";
inline constexpr std::string_view SOnlyHttp =
    "Die Adresse muss mit http:// oder https:// beginnen. Es wurde nichts heruntergeladen.";
inline constexpr std::string_view kMaintenancePath = "/wartung/wartung.exe";
inline constexpr std::string_view kMakerHost = "https://www.morvane.de";

// The address offered in the input box: the environment variable
// ZAZO_FERNWARTUNG_URL, else zazo.ini's Fernwartung/Adresse in `dir_home`,
// else the maker's server with the fixed path.
std::string MaintenanceAddress(const std::string& dir_home);

class TRemoteMaintenance {
 public:
  // Without a wait of its own the download runs on the caller's thread.
  TRemoteMaintenance(const TApp& app, vedrix::qt::IPrompt& prompt, ILauncher& launcher, IHttp& http)
      : app_(app), prompt_(prompt), launcher_(launcher), http_(http) {}
  TRemoteMaintenance(const TApp& app, vedrix::qt::IPrompt& prompt, ILauncher& launcher, IHttp& http,
                     IDownloadWait& wait)
      : app_(app), prompt_(prompt), launcher_(launcher), http_(http), wait_(&wait) {}

  std::chrono::milliseconds Timeout{60000};

  // The command; true when the folder was shown with the program in it.
  bool Run();

 private:
  // Shows the folder on the desktop; tells the user when it cannot.
  bool ShowFolder(const std::string& folder);

  const TApp& app_;
  vedrix::qt::IPrompt& prompt_;
  ILauncher& launcher_;
  IHttp& http_;
  IDownloadWait* wait_ = nullptr;
};

}  // namespace zazo::service
