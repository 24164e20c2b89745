/*
 * Locates the folder that holds the system table, decodes the table password and manages a
 * temporary folder. FindDataRoot starts from the home folder or the ini's path and then alternates
 * between FileExists and the dialogs until a folder passes or the user ends the program. Names are
 * held as Windows-1252 and become UTF-8 where the C++ file system library takes them.
 */
#include "apps/zazo/data/data_root.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/zazo_ini.h"
#include "platform/cp1252.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"

namespace zazo {

namespace {

// The table password as the program stores it.
constexpr std::string_view kTablePasswordText = "pR6iIn3FhL9vYv4FuI==";

// Gives -1 for every other character, "=" included, so the padding has to be stripped before the
// decoding loop.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string OsPath(const std::string& name) { return vedrix::Cp1252ToUtf8(vedrix::ResolveFileName(name)); }

using vedrix::qt::Utf8;

}  // namespace

std::string DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string bytes;
  // Bits already written out are shifted off the top in time; being unsigned, the value loses them
  // without harm, and the mask below picks the current byte.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return {};
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // A byte is ready once 8 bits are waiting. For "TQ" the values 19 and 16 make 1232 with 12
    // bits; shifted right by 4 this is 77, "M". The 4 bits left over are dropped.
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

std::string TablePassword() { return DecodeBase64(kTablePasswordText); }

bool FileExists(const std::string& name) { return !name.empty() && vedrix::CheckFileExists(name); }

bool FolderExists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_directory(OsPath(name), ec);
}

TPrivateTempFolder::TPrivateTempFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X in place, so the string must be writable and is read as the
  // folder's name only after the call.
  std::string pattern = (base / ("zazo-" + std::to_string(::getuid()) + "-XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 under a name no other program
  // gets; it is at most 250 characters as the settings record allows.
  if (pattern.size() < 250 && ::mkdtemp(pattern.data()) != nullptr) {
    path_ = WithDelimiter(vedrix::Utf8ToCp1252(pattern));
  }
}

TPrivateTempFolder::~TPrivateTempFolder() {
  // An empty path means the constructor made no folder. The error code below keeps a failed
  // removal from throwing out of the destructor.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(vedrix::Cp1252ToUtf8(path_), ec);
}

TDataRootSearch FindDataRoot(TApp& app, vedrix::qt::IPrompt& prompt) {
  using namespace vedrix::qt;
  app.DirSysFile = app.DirHome;
  const TZazoIniStart ini = ReadZazoIni(app.DirHome);
  // The delimiter is needed because the loop below appends the file name directly.
  if (!ini.Path.empty()) app.DirSysFile = WithDelimiter(ini.Path);
  app.TempBLand = ini.BLand;

  while (!FileExists(app.DirSysFile + std::string(kSystemTableFile))) {
    TTaskDialogRequest request;
    request.Icon = TTaskDialogIcon::tdiError;
    request.Title = Utf8("Steuerdatei nicht gefunden");
    request.Instruction = Utf8("Die notwendige Steuerdatei %1 wurde nicht gefunden.").arg(Utf8(kSystemTableFile));
    request.Content = Utf8("Bestimmen Sie wie jetzt weiter verfahren werden soll!");
    request.CustomButtons = {{100, Utf8("Steuerdatei suchen")}, {101, Utf8("Programm beenden")}};
    const int result = prompt.TaskDialog(request);
    if (result == 101) return TDataRootSearch::Terminated;
    if (result != 100) continue;
    TFileRequest file;
    file.InitialFolder = FromAnsi(app.DirHome);
    file.FileName = Utf8(kSystemTableFile);
    file.Filter = Utf8("Steuerdatei (mv-zazo.dat)|mv-zazo.dat");
    file.DefaultExtension = "dat";
    const QStringList chosen = prompt.OpenFiles(file);
    if (chosen.isEmpty()) continue;
    const std::string path = ToAnsi(chosen.front());
    const std::size_t slash = path.find_last_of("/\\");
    // Only the folder of the chosen file is kept; the loop condition then decides whether it holds
    // the system table. A name without a slash stands for the current folder.
    app.DirSysFile = WithDelimiter(vedrix::GetFullPathName(slash == std::string::npos ? "." : path.substr(0, slash)));
  }
  return TDataRootSearch::Found;
}

}  // namespace zazo
