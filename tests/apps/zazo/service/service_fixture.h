// The rig of the service side's tests: zazo's data-layer rig with a started
// program on a built data root, and small file helpers (a folder's files
// with their bytes, writing a file, a zip archive made by hand).
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/zazo/data/process_side_fixture.h"
#include "apps/zazo/data/zazo_data_fixture.h"
#include "child_process.h"

namespace zazo::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file below `folder` (relative "/" names) with its bytes; the
// engine's lock files and the folders named in `skip_folders` left out.
inline std::map<std::string, std::string> Snapshot(const std::string& folder,
                                                   const std::vector<std::string>& skip_folders = {}) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    // The engine's lock file and undo journals are its run-time state, not data.
    if (entry.path().filename() == "vedrix.lck" || entry.path().extension() == ".und") continue;
    bool skipped = false;
    for (const std::string& skip : skip_folders) skipped = skipped || name.rfind(skip + "/", 0) == 0;
    if (!skipped) files[name] = ReadFile(entry.path().string());
  }
  return files;
}

// The names of the files that differ between two snapshots (kept short
// where a failure prints them).
inline std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                            const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (a.find(name) == a.end()) names.push_back(name);
  }
  return names;
}

struct THandEntry {
  std::string Name;
  std::string Bytes;
  bool Link = false;  // marked as a symbolic link (the bytes are its target)
};

// An archive written entry by entry, names as given.
inline void MakeZip(const std::string& path, const std::vector<THandEntry>& entries, const std::string& comment = "") {
  fs::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const THandEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.Bytes.data(), entry.Bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.Name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << entry.Name;
    if (entry.Link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0120777) << 16);
    }
  }
  if (!comment.empty()) zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  ASSERT_EQ(zip_close(archive), 0);
}

// The body of another program that, told 'g', opens the first day table of
// `year` (and with `edit_first_day` puts its first record into edit, which
// locks it), answers 'h' and holds it until told 'r'. The child needs engine
// objects of its own: fork it before this process has any.
inline std::function<int(test::TChildChannel&)> HoldDayTable(const std::string& year, bool edit_first_day) {
  return [year, edit_first_day](test::TChildChannel& parent) {
    if (parent.Receive() != 'g') return 50;
    TProcessSide side(year);
    vedrix::TVEDRIXTable table;
    side.OpenTable(table, "Y00001");
    if (edit_first_day) {
      table.First();
      table.Edit();
    }
    parent.Send('h');
    if (parent.Receive() != 'r') return 51;
    if (edit_first_day) table.Cancel();
    table.Close();
    return 0;
  };
}

class ServiceTest : public ZazoDataTest {
 protected:
  // Builds the data root and starts the program on it.
  void StartProgram(TDataRootPlan plan = {}) {
    Build(plan);
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
    Dm().DBSession.SetLockRetryCount(1);
    Dm().DBSession.SetLockWaitTime(5);
  }
  const TApp& App() { return Dm().Defs().App; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TAskedPrompt& asked : prompt_.Asked()) {
      const QString& text = asked.Kind == TPromptKind::pkTaskDialog ? asked.TaskDialog.Instruction : asked.Text;
      texts.push_back(text.toStdString());
    }
    return texts;
  }
};

}  // namespace zazo::testing
