// Case-insensitive name resolution, wildcard masks, full path names and
// sorted folder listings.
#include "platform/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/ansi_text.h"
#include "platform/os_error.h"

namespace vedrix {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// lstat looks at the entry itself, so a link whose target is missing still counts as existing.
bool PathExists(const std::string& ansi_path) {
  struct stat st;
  return ::lstat(AnsiToUtf8(ansi_path).c_str(), &st) == 0;
}

// The entry of `folder` (ANSI, "" for the current folder) whose name equals
// `part` without regard to case. Several candidates (possible on a
// case-sensitive file system) resolve to the byte-wise smallest, so the
// answer never depends on the order of the folder.
bool FindEntryIgnoringCase(const std::string& folder, std::string_view part, std::string& found) {
  DirPtr dir(::opendir(folder.empty() ? "." : AnsiToUtf8(folder).c_str()));
  if (!dir) return false;
  bool have = false;
  std::string name;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!Utf8ToAnsi(entry->d_name, name)) continue;
    if (!AnsiSameText(name, part)) continue;
    // `found` is compared only once a match has been stored, so its content on entry plays no
    // part. With "data", "Data" and "DATA" in the folder the result is "DATA", as capitals sort
    // first byte-wise.
    if (!have || name < found) {
      found = name;
      have = true;
    }
  }
  return have;
}

// Walks both texts once and returns to the latest "*" on a mismatch. For "abcb" and "*b" the star
// first takes "a" and "b" matches, but "cb" is left over; the star then grows to "abc", and the
// last "b" completes the match. Earlier stars need no second try, because a later star can take up
// whatever they leave.
bool GlobMatch(std::string_view name, std::string_view mask) {
  std::size_t n = 0, m = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // Tested before the character comparison, so a "*" in the mask stays a wildcard even where the
    // name itself holds a "*".
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || AnsiUpperChar(mask[m]) == AnsiUpperChar(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      // The star takes one character more, and matching restarts right behind it.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// The entry type from the listing usually settles the question without another call. Links and
// file systems that report no type need fstatat, which follows links, so a link to a regular file
// counts as one.
bool IsRegularFile(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string NormalizeSeparators(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), AltPathDelimiter, PathDelimiter);
  return out;
}

// Builds the result from left to right, one part at a time. With "data/sub" on disk,
// "DATA/Sub/new.dat" becomes "data/sub/new.dat": two parts are found by folder search and the last
// is kept as given. A part once chosen is not reconsidered when a later part is missing below it.
std::string ResolveFileName(std::string_view name) {
  const std::string normal = NormalizeSeparators(name);
  if (normal.empty() || PathExists(normal)) return normal;  // an exact match wins

  std::string resolved;
  std::size_t pos = 0;
  if (normal[0] == PathDelimiter) {
    resolved = "/";
    pos = 1;
  }
  while (pos <= normal.size()) {
    std::size_t next = normal.find(PathDelimiter, pos);
    if (next == std::string::npos) next = normal.size();
    const std::string_view part = std::string_view(normal).substr(pos, next - pos);
    const bool last = next == normal.size();
    // These parts are copied without a lookup, so repeated delimiters and dots stay in the result;
    // GetFullPathName is what removes them.
    if (part.empty() || part == "." || part == "..") {
      resolved.append(part);
    } else {
      // At this point `resolved` is empty or ends in a delimiter, so a name can be appended
      // directly.
      const std::string folder = resolved;
      std::string candidate = folder + std::string(part);
      std::string found;
      if (PathExists(candidate)) {
        resolved = std::move(candidate);
      } else if (FindEntryIgnoringCase(folder, part, found)) {
        resolved = folder + found;
      } else {
        // nothing on disk matches: the rest stays as given
        resolved = folder + normal.substr(pos);
        return resolved;
      }
    }
    if (last) break;
    resolved.push_back(PathDelimiter);
    pos = next + 1;
  }
  return resolved;
}

bool FileExistsAsNamed(std::string_view name) {
  const std::string normal = NormalizeSeparators(name);
  struct stat st;
  return !normal.empty() && ::stat(AnsiToUtf8(normal).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
  // The whole mask goes first, and the shortened one is only for names without a dot. "Y00001"
  // fails against "Y*.*" but matches "Y*".
  if (GlobMatch(name, mask)) return true;
  // "NAME.*" also matches a name without an extension
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find(ExtensionDelimiter) == std::string_view::npos) {
    return GlobMatch(name, mask.substr(0, mask.size() - 2));
  }
  return false;
}

std::string FolderIdentity(std::string_view folder) {
  // Case is resolved first, because realpath finds names only as the file system spells them.
  const std::string full = GetFullPathName(ResolveFileName(folder));
  std::string identity = full;
  // Given a null buffer, realpath allocates the result with malloc, hence std::free. It returns
  // null for a folder that does not exist, and `identity` then stays the full path name.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(AnsiToUtf8(full).c_str(), nullptr),
                                                        &std::free);
  // `identity` was handed over as the output of the conversion, so it is set back when the real
  // path has no Windows-1252 form.
  if (real != nullptr && !Utf8ToAnsi(real.get(), identity)) identity = full;
  if (identity.empty() || identity.back() != PathDelimiter) identity.push_back(PathDelimiter);
  return identity;
}

std::string GetFullPathName(std::string_view name) {
  std::string normal = NormalizeSeparators(name);
  if (normal.empty() || normal[0] != PathDelimiter) {
    std::string cwd(4096, '\0');
    // A current folder whose path does not fit the buffer fails here too, and the result is empty.
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      SaveLastOSError();
      return {};
    }
    cwd.resize(cwd.find('\0'));
    std::string ansi;
    if (!Utf8ToAnsi(cwd, ansi)) ansi = cwd;
    normal = ansi + "/" + normal;
  }
  // Noted now, because the split below drops empty parts and with them the trace of a closing
  // delimiter.
  const bool trailing = normal.size() > 1 && normal.back() == PathDelimiter;
  // The parts are views into `normal`, which must not change until `full` is built.
  std::vector<std::string_view> parts;
  std::string_view rest(normal);
  while (!rest.empty()) {
    const std::size_t next = rest.find(PathDelimiter);
    const std::string_view part = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    if (part.empty() || part == ".") continue;
    // Works on the text alone: "/data/x/../y/" gives "/data/y/", and a ".." at the root is
    // dropped, so "/../a" gives "/a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full;
  for (const std::string_view part : parts) {
    full.push_back(PathDelimiter);
    full.append(part);
  }
  // One condition covers both cases, so the root comes out as a single "/".
  if (full.empty() || trailing) full.push_back(PathDelimiter);
  return full;
}

bool ListFolderFiles(std::string_view folder, std::string_view mask,
                     std::vector<std::string>& names) {
  names.clear();
  const std::string resolved = ResolveFileName(folder);
  DirPtr dir(::opendir(resolved.empty() ? "." : AnsiToUtf8(resolved).c_str()));
  if (!dir) {
    SaveLastOSError();
    return false;
  }
  std::string name;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden files
    if (!Utf8ToAnsi(entry->d_name, name)) continue;
    if (!MatchesFileMask(name, mask)) continue;
    // Tested last, since it may cost a status call; names that fail the mask never need it.
    if (!IsRegularFile(dir.get(), entry)) continue;
    names.push_back(name);
  }
  // The byte-wise tie-break gives names that differ only in case a fixed order, whatever order the
  // folder returned them in.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = AnsiCompareText(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  return true;
}

}  // namespace vedrix
