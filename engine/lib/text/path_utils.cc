// Path and file-name routines of the engine (see path_utils.h).
#include "engine/lib/text/path_utils.h"

#include "engine/lib/text/collation.h"
#include "platform/string_utils.h"

namespace vedrix {

namespace {

// Narrows the view without copying, so the result still points into the caller's characters and
// must not outlive them. With all false the loop stops after one delimiter: "//a" gives "/a", with
// all true "a".
std::string_view DropLeading(std::string_view Path, bool all) {
  while (!Path.empty() && IsPathDelimiter(Path.front())) {
    Path.remove_prefix(1);
    if (!all) break;
  }
  return Path;
}

std::string_view DropTrailing(std::string_view Path, bool all) {
  while (!Path.empty() && IsPathDelimiter(Path.back())) {
    Path.remove_suffix(1);
    if (!all) break;
  }
  return Path;
}

// Position of the "." that starts the extension, npos when there is none.
std::size_t ExtensionStart(std::string_view FileName) {
  const std::size_t dot = FileName.rfind(kExtensionDelimiter);
  if (dot == std::string_view::npos) return dot;
  const std::size_t delimiter = FileName.find_last_of("/\\");
  // A dot before the last delimiter belongs to a directory: in "dir.d/file" the dot is at 3 and
  // the delimiter at 5, so there is no extension.
  if (delimiter != std::string_view::npos && delimiter > dot) return std::string_view::npos;
  return dot;
}

bool EndsWithNoCase(std::string_view Text, std::string_view Suffix) {
  // The length test has to come first, since the unsigned subtraction would wrap for a Text
  // shorter than Suffix and substr would throw.
  return Text.size() >= Suffix.size() && SameNames(Text.substr(Text.size() - Suffix.size()), Suffix);
}

}  // namespace

bool IsPathDelimiter(char C) { return C == kPathDelimiter || C == kAltPathDelimiter; }

std::string NormalizePathDelimiters(std::string_view Path) {
  std::string result(Path);
  for (char& c : result) {
    if (c == kAltPathDelimiter) c = kPathDelimiter;
  }
  return result;
}

std::string AddTrailingBackslash(std::string_view Path) {
  std::string result(TrimBlanks(Path));
  // An empty path stays empty instead of turning into the root "/"; the same test keeps back() off
  // an empty string.
  if (!result.empty() && !IsPathDelimiter(result.back())) result.push_back(kPathDelimiter);
  return result;
}

std::string RemoveTrailingBackslash(std::string_view Path) {
  return std::string(DropTrailing(TrimBlanks(Path), false));
}

std::string RemoveLeadingBackslash(std::string_view Path) {
  return std::string(DropLeading(TrimBlanks(Path), false));
}

std::string RemoveTrailingBackslashes(std::string_view Path) {
  return std::string(DropTrailing(TrimBlanks(Path), true));
}

std::string RemoveLeadingBackslashes(std::string_view Path) {
  return std::string(DropLeading(TrimBlanks(Path), true));
}

std::string TrimBackslashes(std::string_view Path) {
  // For a path of delimiters only, such as "//", the inner call already leaves an empty view,
  // which DropTrailing returns unchanged.
  return std::string(DropTrailing(DropLeading(Path, true), true));
}

bool HasDirectoryPart(std::string_view Name) {
  return Name.find_first_of(":/\\") != std::string_view::npos;
}

bool IsMemoryDirectory(std::string_view Name) {
  return SameNames(TrimBackslashes(Name), "Memory");
}

std::string RemoveFileExtension(std::string_view FileName, std::string_view Extension) {
  const std::size_t dot = ExtensionStart(FileName);
  if (dot == std::string_view::npos) return std::string(FileName);
  // Only the last extension is compared, dot included: "a.tar.gz" stays whole when Extension is
  // ".tar".
  if (!Extension.empty() && !SameNames(FileName.substr(dot), Extension)) {
    return std::string(FileName);
  }
  return std::string(FileName.substr(0, dot));
}

std::string ForceFileExtension(std::string_view FileName, std::string_view Extension,
                               std::string_view NewExtension) {
  std::string_view name = TrimBlanks(FileName);
  // Compares the plain ending rather than using ExtensionStart, so an Extension with several dots
  // works too: "a.tar.gz" with ".tar.gz" leaves "a".
  if (!Extension.empty() && EndsWithNoCase(name, Extension)) {
    name.remove_suffix(Extension.size());
  }
  std::string result(name);
  result.append(NewExtension);
  return result;
}

std::string TableNameFromFileName(std::string_view FileName, std::string_view DataExtension) {
  const std::size_t delimiter = FileName.find_last_of("/\\");
  const std::string_view name =
      delimiter == std::string_view::npos ? FileName : FileName.substr(delimiter + 1);
  // The directory is already cut off: "data/orders.dat" has its delimiter at 4, so name is
  // "orders.dat". An empty DataExtension removes whatever extension the name has.
  return RemoveFileExtension(name, DataExtension);
}

}  // namespace vedrix
