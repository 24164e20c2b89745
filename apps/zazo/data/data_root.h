// The data root: the folder that holds the system table "mv-zazo.dat" (its
// presence marks the folder) and one folder per year. Start-up finds it from
// zazo.ini or, failing that, by asking the user; the table password that
// opens the tables of every year; the session's private folder.
#pragma once

#include <string>
#include <string_view>

#include "apps/common/prompt.h"
#include "apps/zazo/data/settings.h"

namespace zazo {

inline constexpr std::string_view kSystemTableName = "mv-zazo";
inline constexpr std::string_view kSystemTableFile = "mv-zazo.dat";

// The program's table password: the 13 bytes its base64 text decodes to
// (a line feed and bytes above 0x7F among them). The engine takes exactly
// these bytes.
std::string TablePassword();
// Standard base64; empty for text that is not base64.
std::string DecodeBase64(std::string_view text);

// A regular file / a folder of that Windows-1252 name exists (names found
// without regard to case, as the engine finds them).
bool FileExists(const std::string& name);
bool FolderExists(const std::string& name);

// The session's private folder: made under the system's temporary folder,
// readable by this user only and used by this running program alone (two
// programs never delete each other's temporary tables), removed with
// everything in it when the object goes.
class TPrivateTempFolder {
 public:
  TPrivateTempFolder();
  ~TPrivateTempFolder();
  TPrivateTempFolder(const TPrivateTempFolder&) = delete;
  TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;
  // Windows-1252, with a trailing "/"; empty when the folder could not be
  // made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// How the search for the data root ended.
enum class TDataRootSearch { Found, Terminated };

// Start-up's search. `app.DirHome` must be set. DirSysFile := DirHome, or
// Main/Path of zazo.ini (with a trailing delimiter); TempBLand := Main/BLand.
// Then, as long as DirSysFile holds no system table, the user is asked to
// find it (result 100, file dialog in DirHome: the chosen file's folder
// becomes DirSysFile) or to end the program (101: Terminated); any other
// answer asks again.
TDataRootSearch FindDataRoot(TApp& app, vedrix::qt::IPrompt& prompt);

}  // namespace zazo
