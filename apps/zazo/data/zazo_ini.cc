/*
 * Keeps an INI file as the list of its lines and changes single entries in place. The constructor
 * loads the lines without their line ends, FindKey serves both reading and SetString, and
 * UpdateFile joins the lines again. Comments, blank lines and order survive because nothing but
 * the lines is stored. SetString alone leaves the disk untouched until UpdateFile runs.
 */
#include "apps/zazo/data/zazo_ini.h"

#include <charconv>
#include <fstream>

#include "apps/zazo/rules/file_helpers.h"
#include "platform/cp1252.h"

namespace zazo {

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Folds only a to z: "path" equals "PATH", while umlauts must match byte for byte.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The section name of a header line "[name]", or false.
bool SectionOf(std::string_view line, std::string_view& name) {
  line = Trim(line);
  // "[ Main ]" gives "Main"; text after the closing bracket makes the line no header.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = Trim(line.substr(1, line.size() - 2));
  return true;
}

std::string OsPath(const std::string& ansi) { return vedrix::Cp1252ToUtf8(ansi); }

}  // namespace

TIniFile::TIniFile(std::string file_name) : file_name_(std::move(file_name)) {
  std::ifstream in(OsPath(file_name_), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // UpdateFile appends CR LF itself, so a CR kept here would be doubled on writing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

// SetString relies on three outcomes: an index when the key exists, -1 with section_line set when
// only the section exists, and -1 for both when neither does.
int TIniFile::FindKey(std::string_view section, std::string_view key, int* section_line) const {
  *section_line = -1;
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionOf(lines_[i], name)) {
      // The next header ends the search, so a later section of the same name is not looked at.
      if (inside) return -1;
      inside = SameText(name, section);
      if (inside) *section_line = static_cast<int>(i);
      continue;
    }
    if (!inside) continue;
    const std::string_view line = lines_[i];
    const std::size_t eq = line.find('=');
    // The first match wins. A line ";Path=x" has the key ";Path" and so does not match "Path".
    if (eq != std::string_view::npos && SameText(Trim(line.substr(0, eq)), key)) return static_cast<int>(i);
  }
  return -1;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  int section_line = -1;
  const int at = FindKey(section, key, &section_line);
  if (at < 0) return std::string(fallback);
  const std::string_view line = lines_[static_cast<std::size_t>(at)];
  // Splits at the first "=", so "Path=a=b" reads as "a=b"; "Path=" reads as empty, not as the
  // fallback.
  return std::string(Trim(line.substr(line.find('=') + 1)));
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const {
  const std::string text = ReadString(section, key, "");
  std::string_view digits = text;
  // from_chars accepts a minus but no plus sign. The whole text must be consumed: "+7" gives 7,
  // while "7x" or a number beyond 32 bits gives the fallback.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

void TIniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string entry = std::string(key) + "=" + std::string(value);
  int section_line = -1;
  const int at = FindKey(section, key, &section_line);
  if (at >= 0) {
    lines_[static_cast<std::size_t>(at)] = entry;
  } else if (section_line >= 0) {
    // After the section's last non-empty line.
    std::size_t insert = static_cast<std::size_t>(section_line) + 1;
    std::string_view name;
    // With the header at 0, an entry at 1, a blank line at 2 and the next header at 3, insert ends
    // at 2, so the blank line stays between the sections.
    for (std::size_t i = insert; i < lines_.size() && !SectionOf(lines_[i], name); ++i) {
      if (!Trim(lines_[i]).empty()) insert = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), entry);
  } else {
    // Sets a new section apart by one blank line, but not at the top of an empty file.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(entry);
  }
}

std::string TIniFile::UpdateFile() {
  std::string text;
  for (const std::string& line : lines_) text.append(line).append("\r\n");
  return WriteWholeFile(OsPath(file_name_), text);
}

// When writing fails, the new value still stays in memory.
bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  SetString(section, key, value);
  return UpdateFile().empty();
}

TZazoIniStart ReadZazoIni(const std::string& dir_home) {
  const TIniFile ini(dir_home + std::string(kZazoIniName));
  TZazoIniStart start;
  start.Path = ini.ReadString("Main", "Path", "");
  start.BLand = ini.ReadInteger("Main", "BLand", -1);
  return start;
}

std::string WriteZazoIniPath(const std::string& dir_home, std::string_view data_root) {
  TIniFile ini(dir_home + std::string(kZazoIniName));
  // The file was loaded first, so its other entries go back out with the changed path.
  ini.SetString("Main", "Path", data_root);
  return ini.UpdateFile();
}

}  // namespace zazo
