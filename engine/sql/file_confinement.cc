// Confining statement files to the database folder.
#include "engine/sql/file_confinement.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/lib/text/path_utils.h"
#include "platform/string_utils.h"
#include "platform/ansi_text.h"
#include "platform/file_names.h"

namespace vedrix {

namespace {

namespace fs = std::filesystem;

// The operating system's form of an engine name.
fs::path OsPath(const std::string& Name) { return fs::path(AnsiToUtf8(Name)); }

// Whether `Inner` lies strictly below `Outer` (both canonical).
bool LiesBelow(const fs::path& Inner, const fs::path& Outer) {
  auto outer = Outer.begin();
  auto inner = Inner.begin();
  for (; outer != Outer.end(); ++outer, ++inner) {
    if (inner == Inner.end() || *inner != *outer) return false;
  }
  return inner != Inner.end();
}

TConfinedFile Refuse(const std::string& Reason) { return TConfinedFile{{}, Reason}; }

}  // namespace

TConfinedFile ConfineFileToFolder(const std::string& Folder, const std::string& FileName, bool AcceptAbsolute) {
  const std::string name = NormalizePathDelimiters(TrimBlanks(FileName));
  if (name.empty()) return Refuse("no file name is given");
  if (name.find(kDriveDelimiter) != std::string::npos) return Refuse("a drive name is not allowed");
  const bool absolute = name.front() == kPathDelimiter;
  if (absolute && !AcceptAbsolute) return Refuse("an absolute file name is not allowed");
  // The parts of the name, ".." taking one back; leaving the folder (or,
  // for an absolute name, the root) is refused before anything is looked
  // up. An absolute name's remaining parts are checked against the folder
  // below, as a relative one's.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(kPathDelimiter, start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return Refuse("the file name leads out of the database folder");
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return Refuse("the file name names the database folder itself");

  std::string joined = absolute ? std::string(1, kPathDelimiter) : AddTrailingBackslash(NormalizePathDelimiters(Folder));
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "/" : "") + parts[i];
  // The file layer finds names case-insensitively: check the file it will
  // find.
  const std::string resolved = ResolveFileName(joined);

  std::error_code error;
  const fs::path folder = fs::canonical(OsPath(Folder), error);
  if (error) return Refuse("the database folder cannot be resolved");
  const fs::path target = OsPath(resolved);
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    // A link must lead to an existing file inside the folder; a dangling
    // one would make a create write wherever it points.
    const fs::path linked = fs::canonical(target, error);
    if (error || !LiesBelow(linked, folder))
      return Refuse("the file name leads out of the database folder");
  }
  const fs::path real = fs::weakly_canonical(target, error);
  if (error || !LiesBelow(real, folder)) return Refuse("the file name leads out of the database folder");
  return TConfinedFile{resolved, {}};
}

}  // namespace vedrix
