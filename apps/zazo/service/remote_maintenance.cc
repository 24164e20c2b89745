/*
 * Brings the user to the FW folder below DirSysFile, downloading a program into it first if
 * Remotehost.exe is not there. Run settles the address with the user, checks it, downloads and
 * reports; each failing step ends it with false, and both successful ways end in ShowFolder.
 */
#include "apps/zazo/service/remote_maintenance.h"

#include <cstdlib>
#include <filesystem>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/service/open_or_tell.h"

namespace zazo::service {

namespace {

using vedrix::qt::Utf8;

}  // namespace

std::string MaintenanceAddress(const std::string& dir_home) {
  // A variable that is set but empty counts as unset, so the ini entry and then the built-in
  // address still get their turn.
  if (const char* address = std::getenv("ZAZO_FERNWARTUNG_URL"); address != nullptr && *address != 0) {
    return address;
  }
  const std::string stored =
      TIniFile(WithDelimiter(dir_home) + std::string(kZazoIniName)).ReadString("Fernwartung", "Adresse", "");
  if (!stored.empty()) return stored;
  return std::string(kMakerHost) + std::string(kMaintenancePath);
}

bool TRemoteMaintenance::Run() {
  const std::string folder = app_.DirSysFile + "FW/";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (FileExists(folder + "Remotehost.exe")) return ShowFolder(folder);
  QString address = vedrix::qt::FromAnsi(MaintenanceAddress(app_.DirHome));
  if (!prompt_.Input(QStringLiteral("Fernwartung"), QStringLiteral("Adresse"), address)) return false;
  const std::string url = address.trimmed().toStdString();
  if (!IsHttpAddress(url)) {
    prompt_.Message(vedrix::qt::TMessageKind::mkError, Utf8(SOnlyHttp));
    return false;
  }
  const std::string target = folder + "wartung.exe";
  TDirectDownloadWait direct;
  // Without a wait object the direct one runs the download on this thread. The lambda may capture
  // url and target by reference because Wait returns only after the download has.
  const TDownloadEnd end = (wait_ != nullptr ? *wait_ : direct).Wait(url, [&](const TDownloadProgress& progress) {
    return http_.DownloadToFile(url, target, Timeout, progress);
  });
  if (end == TDownloadEnd::Cancelled) {
    prompt_.Message(vedrix::qt::TMessageKind::mkInformation, Utf8(SDownloadCancelled));
    return false;
  }
  if (end != TDownloadEnd::Done) {
    prompt_.Message(vedrix::qt::TMessageKind::mkError, Utf8(SDownloadFailed) + address.trimmed());
    return false;
  }
  prompt_.Message(vedrix::qt::TMessageKind::mkInformation, Utf8(SDownloadOk));
  return ShowFolder(folder);
}

bool TRemoteMaintenance::ShowFolder(const std::string& folder) {
  return OpenOrTell(launcher_, prompt_, "Der Ordner", folder);
}

}  // namespace zazo::service
