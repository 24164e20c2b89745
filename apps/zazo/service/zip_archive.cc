#include "apps/zazo/service/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "apps/zazo/rules/file_helpers.h"
#include "platform/file_names.h"

namespace zazo::service {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 25> kStoredExtensions = {
    "gif", "png",  "z",   "zip", "zoo", "arc", "lzh", "arj", "taz", "tgz", "lha", "rar", "ace",
    "cab", "gz",   "gzip", "jar", "jpg", "jpeg", "7z", "mp3", "wmv", "wma", "dvr", "avi"};

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool InSkipList(std::string_view name, const std::vector<std::string>& skip) {
  const std::size_t slash = name.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return EqualNoCase(file, s); });
}

struct TZipCloser {
  void operator()(zip_t* archive) const {
    if (archive != nullptr) zip_discard(archive);
  }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

TZipHandle OpenArchive(const std::string& path, int flags) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string message = "cannot open " + path + ": " + zip_error_strerror(&details);
    zip_error_fini(&details);
    throw EZipError(message);
  }
  return TZipHandle(archive);
}

[[noreturn]] void Fail(zip_t* archive, const std::string& what) {
  throw EZipError(what + ": " + zip_strerror(archive));
}

// An entry's name as the file layer takes it: "\" becomes "/".
std::string EntryName(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) Fail(archive, "unreadable entry name");
  std::string name(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// True when `name` (already in "/" form) stays below the target folder.
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

struct TCloseProgress {
  const TZipProgress* progress;
  std::uint64_t total;
};

void OnCloseProgress(zip_t*, double fraction, void* state) {
  const auto* p = static_cast<TCloseProgress*>(state);
  if (*p->progress) (*p->progress)(static_cast<std::uint64_t>(fraction * static_cast<double>(p->total)));
}

}  // namespace

bool IsStoredExtension(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  return std::any_of(kStoredExtensions.begin(), kStoredExtensions.end(),
                     [&](std::string_view e) { return EqualNoCase(e, extension); });
}

std::vector<TZipSource> CollectFiles(const std::string& root, std::string_view mask, bool recursive,
                                     const std::vector<std::string>& skip) {
  std::vector<TZipSource> files;
  std::error_code ec;
  const fs::path base(root);
  if (!fs::is_directory(base, ec)) return files;
  auto add = [&](const fs::directory_entry& entry) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) return;
    const std::string file = entry.path().filename().string();
    if (!vedrix::MatchesFileMask(file, mask)) return;
    std::string relative = entry.path().lexically_relative(base).generic_string();
    if (InSkipList(relative, skip)) return;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) return;
    files.push_back({relative, entry.path().string(), static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtime)});
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) add(*it);
  } else {
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) add(*it);
  }
  std::sort(files.begin(), files.end(), [](const TZipSource& a, const TZipSource& b) { return a.Name < b.Name; });
  return files;
}

void ZipFiles(const std::string& archive_path, const std::vector<TZipSource>& files, const std::string& comment,
              const TZipProgress& progress) {
  std::error_code ec;
  if (files.empty() && !fs::exists(archive_path, ec)) {
    // libzip writes no file for an archive without entries; an empty folder
    // still gets its archive, so that a restore finds it: the end record of
    // the zip format alone, with the comment.
    std::string empty("PK\x05\x06", 4);
    empty.append(16, '\0');
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(comment.size(), 0xFFFF));
    empty.push_back(static_cast<char>(length & 0xFF));
    empty.push_back(static_cast<char>(length >> 8));
    empty.append(comment, 0, length);
    std::FILE* out = std::fopen(archive_path.c_str(), "wb");
    const bool ok = out != nullptr && std::fwrite(empty.data(), 1, empty.size(), out) == empty.size();
    if (out != nullptr && std::fclose(out) != 0) throw EZipError("cannot write " + archive_path);
    if (!ok) throw EZipError("cannot write " + archive_path);
    if (progress) progress(0);
    return;
  }
  TZipHandle archive = OpenArchive(archive_path, ZIP_CREATE);
  std::uint64_t total = 0;
  for (const TZipSource& file : files) {
    const zip_int64_t existing = zip_name_locate(archive.get(), file.Name.c_str(), ZIP_FL_ENC_RAW);
    if (existing >= 0) {
      zip_stat_t stat;
      if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(existing), 0, &stat) == 0 &&
          (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_MTIME) && stat.size == file.Size &&
          std::llabs(static_cast<long long>(stat.mtime) - file.ModTime) <= 2) {
        continue;  // unchanged since the last run
      }
    }
    zip_source_t* source = zip_source_file(archive.get(), file.Path.c_str(), 0, -1);
    if (source == nullptr) Fail(archive.get(), "cannot read " + file.Path);
    const zip_int64_t index = zip_file_add(archive.get(), file.Name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      Fail(archive.get(), "cannot add " + file.Path);
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // Level 6, zlib's and the zip program's default: libzip would take the
    // slowest level 9 for "default", for a few per mille of size.
    zip_set_file_compression(archive.get(), entry, IsStoredExtension(file.Name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             IsStoredExtension(file.Name) ? 0 : 6);
    zip_file_set_mtime(archive.get(), entry, static_cast<time_t>(file.ModTime), 0);
    total += file.Size;
  }
  if (!comment.empty() &&
      zip_set_archive_comment(archive.get(), comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0) {
    Fail(archive.get(), "cannot set the comment of " + archive_path);
  }
  TCloseProgress state{&progress, total};
  if (progress) zip_register_progress_callback_with_state(archive.get(), 0.01, OnCloseProgress, nullptr, &state);
  if (zip_close(archive.get()) != 0) Fail(archive.get(), "cannot write " + archive_path);
  archive.release();
  if (progress) progress(total);
}

std::vector<TZipEntryInfo> ListArchive(const std::string& archive_path) {
  TZipHandle archive = OpenArchive(archive_path, ZIP_RDONLY);
  std::vector<TZipEntryInfo> entries;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) {
      Fail(archive.get(), "unreadable entry");
    }
    entries.push_back({EntryName(archive.get(), static_cast<zip_uint64_t>(i)), stat.comp_method == ZIP_CM_STORE,
                       stat.size});
  }
  std::sort(entries.begin(), entries.end(),
            [](const TZipEntryInfo& a, const TZipEntryInfo& b) { return a.Name < b.Name; });
  return entries;
}

std::string ArchiveComment(const std::string& archive_path) {
  TZipHandle archive = OpenArchive(archive_path, ZIP_RDONLY);
  int length = 0;
  const char* comment = zip_get_archive_comment(archive.get(), &length, ZIP_FL_ENC_RAW);
  return comment == nullptr ? std::string() : std::string(comment, static_cast<std::size_t>(length));
}

std::uint64_t ArchiveDataSize(const std::string& archive_path) {
  std::uint64_t total = 0;
  for (const TZipEntryInfo& entry : ListArchive(archive_path)) total += entry.Size;
  return total;
}

void CheckArchive(const std::string& archive_path) {
  TZipHandle archive = OpenArchive(archive_path, ZIP_RDONLY | ZIP_CHECKCONS);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = EntryName(archive.get(), index);
    if (!SafeName(name) || IsLink(archive.get(), index)) throw EUnsafeEntry(archive_path, name);
  }
}

namespace {

constexpr std::string_view kStagingMark = ".zazo-restore-";

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

[[noreturn]] void FailWriting(const std::string& path, int error_number) {
  throw EZipError("Die Datei \"" + path + "\" konnte nicht geschrieben werden. " + FileErrorText(error_number));
}

// A private folder (mode 0700) where the archive is written before anything
// of the target changes; removed with what it holds unless kept.
class TStaging {
 public:
  // Beside `target` (in its parent folder) or, with `inside`, within it.
  TStaging(const std::string& target, bool inside) {
    const fs::path base(target);
    const std::string folder = inside ? target : base.parent_path().string();
    const std::string name = inside ? std::string() : base.filename().string();
    RemoveLeftovers(folder, std::string(kStagingMark) + name);
    std::string pattern = folder + "/" + std::string(kStagingMark) + name + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) FailWriting(pattern, errno);
    path_ = pattern;
  }
  ~TStaging() {
    std::error_code ec;
    fs::remove_all(path_, ec);  // links are removed, never followed
  }
  TStaging(const TStaging&) = delete;
  TStaging& operator=(const TStaging&) = delete;
  const std::string& Path() const { return path_; }

 private:
  // Folders a restore that was killed left behind; only the restore that
  // holds the data exclusively gets here, so none of them is in use.
  static void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 7 && it->is_directory(ec) &&
          !it->is_symlink(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }
  std::string path_;
};

// Makes the folders of `relative` below `root`; the root is private, so
// nothing there can be a link.
void MakeFolders(const fs::path& root, const fs::path& relative) {
  std::error_code ec;
  if (relative.empty()) return;
  fs::create_directories(root / relative, ec);
  if (ec) FailWriting((root / relative).string(), ec.value());
}

// Writes one entry as a new file (never through anything standing there),
// synced, with the entry's time.
void WriteEntry(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& path,
                std::vector<char>& buffer, std::uint64_t& done, const TZipProgress& progress) {
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) != 0) Fail(archive, "unreadable entry " + name);
  zip_file_t* in = zip_fopen_index(archive, index, 0);
  if (in == nullptr) Fail(archive, "cannot read " + name);
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error = errno;
    zip_fclose(in);
    FailWriting(path, error);
  }
  int error = 0;
  bool read_failed = false;
  for (;;) {
    const zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    for (zip_int64_t written = 0; written < n && error == 0;) {
      const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) written += w;
    }
    if (error != 0) break;
    done += static_cast<std::uint64_t>(n);
    if (progress) progress(done);
  }
  zip_fclose(in);
  if (error == 0 && !read_failed && (stat.valid & ZIP_STAT_MTIME)) {
    const struct timespec times[2] = {{stat.mtime, 0}, {stat.mtime, 0}};
    ::futimens(out, times);
  }
  if (error == 0 && !read_failed && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (read_failed) throw EZipError("cannot read " + name);
  if (error != 0) FailWriting(path, error);
}

// Gives the staged folder every entry of `target` the archive does not
// hold, so that files the archive does not know stay as a restore in place
// would leave them: files as hard links (no copy), links as links (never
// followed), folders walked, each keeping the rights it had.
void CarryOver(const fs::path& target, const fs::path& staged) {
  std::error_code ec;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = staged / from.filename();
    struct stat own;
    if (::lstat(from.c_str(), &own) != 0) continue;
    struct stat there;
    const bool exists = ::lstat(to.c_str(), &there) == 0;
    if (S_ISDIR(own.st_mode)) {
      if (!exists) {
        if (::mkdir(to.c_str(), 0700) != 0) FailWriting(to.string(), errno);
      } else if (!S_ISDIR(there.st_mode)) {
        continue;
      }
      // The folder keeps the rights it had (the umask would narrow them).
      if (::chmod(to.c_str(), own.st_mode & 07777) != 0) FailWriting(to.string(), errno);
      CarryOver(from, to);
    } else if (!exists) {
      if (S_ISLNK(own.st_mode)) {
        std::error_code link_ec;
        const fs::path link = fs::read_symlink(from, link_ec);
        if (!link_ec && ::symlink(link.c_str(), to.c_str()) != 0) FailWriting(to.string(), errno);
      } else if (::link(from.c_str(), to.c_str()) != 0) {
        FailWriting(to.string(), errno);
      }
    }
  }
  if (ec) FailWriting(target.string(), ec.value());
}

// Syncs every folder of the staged tree (files were synced when written).
void SyncFolders(const fs::path& root) {
  if (!SyncFolder(root.string())) FailWriting(root.string(), errno);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) && !SyncFolder(it->path().string())) {
      FailWriting(it->path().string(), errno);
    }
  }
}

// Puts the staged folder in the target's place in one step: the two are
// exchanged, so at every moment the target's name holds either the old or
// the new folder whole. Where the file system cannot exchange, the old
// folder is moved aside first.
void ExchangeFolders(const std::string& staged, const std::string& target) {
  struct stat info;
  if (::lstat(target.c_str(), &info) != 0) {
    if (::rename(staged.c_str(), target.c_str()) != 0) FailWriting(target, errno);
    return;
  }
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) FailWriting(target, errno);
  const std::string aside = staged + ".alt";
  if (::rename(target.c_str(), aside.c_str()) != 0) FailWriting(target, errno);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::rename(aside.c_str(), target.c_str());
    FailWriting(target, error);
  }
  ::rename(aside.c_str(), staged.c_str());
}

}  // namespace

void ExtractArchive(const std::string& archive_path, const std::string& target_text,
                    const std::vector<std::string>& skip, const TZipProgress& progress, TExtractMode mode) {
  CheckArchive(archive_path);
  TZipHandle archive = OpenArchive(archive_path, ZIP_RDONLY);
  const std::string target = WithoutTrailingSlash(target_text);
  const fs::path base(target);
  std::error_code ec;
  fs::create_directories(base, ec);
  if (!fs::is_directory(base) || fs::is_symlink(base, ec)) throw EZipError("cannot make " + target);
  // A link already inside the target would carry the files elsewhere.
  auto check_parents = [&](const fs::path& relative, const std::string& name) {
    fs::path at = base;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
      at /= *part;
      if (fs::is_symlink(at, ec)) throw EUnsafeEntry(archive_path, name);
    }
  };
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = EntryName(archive.get(), index);
    check_parents(fs::path(name).parent_path(), name);
  }

  const bool whole_folder = mode == TExtractMode::ReplaceFolder;
  TStaging staging(target, /*inside=*/!whole_folder);
  const fs::path staged(staging.Path());
  std::vector<fs::path> written;  // relative to the target, in its letter case
  std::uint64_t done = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = EntryName(archive.get(), index);
    if (name.back() == '/') {
      MakeFolders(staged, fs::path(name).lexically_normal());
      continue;
    }
    if (InSkipList(name, skip)) continue;
    // An existing file of another letter case is the one to replace.
    const fs::path relative =
        fs::path(vedrix::ResolveFileName((base / name).string())).lexically_relative(base).lexically_normal();
    if (relative.empty() || *relative.begin() == "..") throw EUnsafeEntry(archive_path, name);
    MakeFolders(staged, relative.parent_path());
    WriteEntry(archive.get(), index, name, (staged / relative).string(), buffer, done, progress);
    written.push_back(relative);
  }

  if (whole_folder) {
    CarryOver(base, staged);
    // The private folder takes the target's place: it gets the target's
    // rights (a target made above has those of any new folder), so that
    // the others who share the data root keep their access.
    struct stat own;
    if (::stat(target.c_str(), &own) != 0) FailWriting(target, errno);
    if (::chmod(staged.c_str(), own.st_mode & 07777) != 0) FailWriting(staged.string(), errno);
    SyncFolders(staged);
    ExchangeFolders(staging.Path(), target);  // the staging folder now holds the old one
  } else {
    SyncFolders(staged);
    for (const fs::path& relative : written) {
      check_parents(relative.parent_path(), relative.string());
      MakeFolders(base, relative.parent_path());
      const fs::path to = base / relative;
      if (::rename((staged / relative).c_str(), to.c_str()) != 0) FailWriting(to.string(), errno);
      SyncFolder(to.parent_path().string());
    }
  }
  SyncFolder(base.parent_path().string());
}

}  // namespace zazo::service
