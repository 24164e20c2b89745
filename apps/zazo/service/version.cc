/*
 * Embeds a fixed version record in the program, finds such a record in an ELF file by its section
 * name, and turns versions into display text. ProgramVersion decodes the copy in memory and
 * ReadVersionRecord the one on disk, both with the same offsets, so a new layout has to be carried
 * through the array, kRecordSize and both readers. GetVersionString joins the file reader to
 * FormatVersion. ScanVersionPage works on page text it is handed and fetches nothing itself.
 */
#include "apps/zazo/service/version.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace zazo::service {

namespace {

constexpr TFileVersion kProgramVersion{3, 1, 0, 1, 0};
constexpr char kMagic[] = "ZAZOVER1";
// Magic, four 16-bit numbers and the flags make 20 bytes. The numbers start at offset 8 and the
// flags at 16, which is why the readers skip 8 bytes and then take the flags at r + 8.
constexpr std::size_t kRecordSize = 8 + 4 * 2 + 4;

// The record itself, kept by the linker in every program that uses these
// routines.
__attribute__((section(".zazo_version"), used)) const unsigned char kVersionRecord[kRecordSize] = {
    'Z', 'A', 'Z', 'O', 'V', 'E', 'R', '1',
    kProgramVersion.Major & 0xFF, kProgramVersion.Major >> 8, kProgramVersion.Minor & 0xFF,
    kProgramVersion.Minor >> 8, kProgramVersion.Release & 0xFF, kProgramVersion.Release >> 8,
    kProgramVersion.Build & 0xFF, kProgramVersion.Build >> 8,
    kProgramVersion.Flags & 0xFF, (kProgramVersion.Flags >> 8) & 0xFF, (kProgramVersion.Flags >> 16) & 0xFF,
    kProgramVersion.Flags >> 24};

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* target, std::size_t size) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
  // A short read counts as failure, so a truncated file is never decoded from partly filled
  // memory.
  return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

TFileVersion ProgramVersion() {
  // Reading the record keeps it referenced as well.
  const unsigned char* r = kVersionRecord + 8;
  return {Le16(r), Le16(r + 2), Le16(r + 4), Le16(r + 6), Le32(r + 8)};
}

std::optional<TFileVersion> ReadVersionRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in || !ReadAt(in, 0, &header, sizeof header)) return std::nullopt;
  // The headers are read straight into the Elf64 structures, so only 64-bit little-endian files
  // with entries of exactly that size are accepted. The index test also turns away a file with no
  // sections, since 0 >= 0 holds.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::nullopt;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // Bounds the allocation below at 16 MiB, whatever size the file claims.
  if (names.sh_size > (1u << 24)) return std::nullopt;
  // The extra zero byte ends the last name even if the table itself does not, so strcmp stays
  // inside the buffer.
  std::vector<char> name_table(names.sh_size + 1, 0);
  if (!ReadAt(in, names.sh_offset, name_table.data(), names.sh_size)) return std::nullopt;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.sh_size || section.sh_type != SHT_PROGBITS) continue;
    if (std::strcmp(name_table.data() + section.sh_name, ".zazo_version") != 0) continue;
    // The first section of this name decides: if it is too short or lacks the magic, the search
    // ends without a result.
    if (section.sh_size < kRecordSize) return std::nullopt;
    unsigned char record[kRecordSize];
    if (!ReadAt(in, section.sh_offset, record, kRecordSize) || std::memcmp(record, kMagic, 8) != 0) {
      return std::nullopt;
    }
    const unsigned char* r = record + 8;
    return TFileVersion{Le16(r), Le16(r + 2), Le16(r + 4), Le16(r + 6), Le32(r + 8)};
  }
  return std::nullopt;
}

std::string FormatVersion(const TFileVersion& v) {
  std::string text = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) +
                     "." + std::to_string(v.Build);
  if (v.Flags & kVersionDebug) text += " debug";
  if (v.Flags & kVersionPreRelease) text += " beta";
  if (v.Flags & kVersionPrivate) text += " private";
  if (v.Flags & kVersionSpecial) text += " special";
  return text;
}

std::string GetVersionString(const std::string& path) {
  const std::optional<TFileVersion> version = ReadVersionRecord(path);
  return version ? FormatVersion(*version) : std::string(SNoVersion);
}

std::string VersionLabel(std::string_view version_string) {
  return "Version: " + std::string(version_string.substr(0, 3));
}

std::string BuildLabel(std::string_view version_string) { return "Ausgabe: " + std::string(version_string); }

std::string ScanVersionPage(std::string_view page) {
  const std::size_t first = page.find("zazo");
  if (first == std::string_view::npos) return {};
  const std::size_t from = page.find('#', first + 4);
  if (from == std::string_view::npos) return {};
  const std::size_t to = page.find('#', from + 1);
  if (to == std::string_view::npos) return {};
  return std::string(page.substr(from + 1, to - from - 1));
}

std::string LatestVersionLabel(std::string_view found) { return "Letzte offizielle Ausgabe: " + std::string(found); }

std::string VersionPageAddress() {
  if (const char* address = std::getenv("ZAZO_VERSION_URL"); address != nullptr && *address != 0) return address;
  return "https://www.morvane.de/vsinfo/vinfo.web";
}

}  // namespace zazo::service
