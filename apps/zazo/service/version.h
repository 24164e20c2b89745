// The program's version record and what the about box shows of it.
//
// The record lives in an ELF section of its own (".zazo_version") of every
// program that links this library's version routines: the magic
// "ZAZOVER1", four 16-bit little-endian numbers (major, minor, release,
// build) and 32-bit flags. GetVersionString reads it back from the file at
// a path, so a file without it gives the "no version" text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazo::service {

struct TFileVersion {
  std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
  std::uint32_t Flags = 0;
};

// Flags of the record.
inline constexpr std::uint32_t kVersionDebug = 0x01;
inline constexpr std::uint32_t kVersionPreRelease = 0x02;
inline constexpr std::uint32_t kVersionPrivate = 0x08;
inline constexpr std::uint32_t kVersionSpecial = 0x20;

inline constexpr std::string_view SNoVersion = "Keine VersionsInfo";

// The version this build of the program carries.
TFileVersion ProgramVersion();

// The record of the ELF file at `path`; nothing when the file is no ELF
// file or has no record.
std::optional<TFileVersion> ReadVersionRecord(const std::string& path);

// "3.1.0.7" with " debug", " beta", " private", " special" for the flags;
// "Keine VersionsInfo" without a record.
std::string FormatVersion(const TFileVersion& version);
std::string GetVersionString(const std::string& path);

// The about box's labels: "Version: " and the first three characters of the
// version text; "Ausgabe: " and the whole text.
std::string VersionLabel(std::string_view version_string);
std::string BuildLabel(std::string_view version_string);

// The text between the next "#" after the first "zazo" and the following
// "#"; empty when the page holds no such marker.
std::string ScanVersionPage(std::string_view page);
// "Letzte offizielle Ausgabe: " and the found text.
std::string LatestVersionLabel(std::string_view found);

// The version page's address: the environment variable ZAZO_VERSION_URL,
// else the maker's page "/vsinfo/vinfo.web".
std::string VersionPageAddress();

}  // namespace zazo::service
