// zazo.ini in the program folder: an INI file of sections and keys, read
// and written as the platform's INI-file class does (section and key names
// without regard to case, a missing file reads as empty, writing keeps every
// other line of the file as it was).
//
// Keys zazo uses: Main/Path (the data root, read at start, written at
// exit), Main/BLand (the federal state, read only) and Backup/DefPath.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zazo {

inline constexpr std::string_view kZazoIniName = "zazo.ini";

class TIniFile {
 public:
  // Reads `file_name` (an operating-system path); a missing or unreadable
  // file gives an empty INI.
  explicit TIniFile(std::string file_name);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // `fallback` when the key is missing or holds no integer.
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
  // Sets the key in memory; UpdateFile writes it.
  void SetString(std::string_view section, std::string_view key, std::string_view value);
  // Writes the whole file once, replacing the old one only when the new one
  // is complete (the program's file-writing routine). Empty when written,
  // else the German reason.
  std::string UpdateFile();
  // Sets the key and writes the file at once; false when it cannot be
  // written.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  // Line index of `key` inside `section`, or -1; `section_line` gets the
  // section's header line (-1 when the section is missing).
  int FindKey(std::string_view section, std::string_view key, int* section_line) const;

  std::string file_name_;
  std::vector<std::string> lines_;
};

// What start-up reads from zazo.ini in `dir_home`.
struct TZazoIniStart {
  std::string Path;        // Main/Path, empty when missing
  std::int32_t BLand = -1; // Main/BLand
};
TZazoIniStart ReadZazoIni(const std::string& dir_home);
// Writes Main/Path into zazo.ini in `dir_home`. Empty when written, else
// the German reason.
std::string WriteZazoIniPath(const std::string& dir_home, std::string_view data_root);

}  // namespace zazo
