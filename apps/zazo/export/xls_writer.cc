/*
 * Builds an .xls file in memory in two layers. The inner layer is a BIFF8 stream: workbook globals
 * (fonts, formats, cell styles, the sheet's name), then the worksheet with its cells, each item
 * written as a record of type, length and body. The outer layer cuts that stream into 512-byte
 * sectors and wraps it in a compound file with a header, a sector table and a directory. Several
 * values are positions that depend on the order of writing, such as the style indexes, the sheet
 * offset and the sector numbers, so moving a record or a sector block means adapting them.
 */
#include "apps/zazo/export/xls_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/cp1252.h"

namespace zazo::exporting {

namespace {

// ---- little-endian bytes ---------------------------------------------------------

void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Writes the IEEE 754 bits with the low half first, which gives the little-endian layout whatever
// the byte order of the machine.
void PutDouble(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Put32(out, static_cast<std::uint32_t>(bits));
  Put32(out, static_cast<std::uint32_t>(bits >> 32));
}

// Overwrites four bytes that are already there, so `at` + 4 must not exceed the size of `out`.
void Set32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// ---- BIFF8 records ---------------------------------------------------------------

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kCodePage = 0x0042, kWindow1 = 0x003D, kDateMode = 0x0022,
                        kFont = 0x0031, kFormat = 0x041E, kXf = 0x00E0, kStyle = 0x0293, kBoundSheet = 0x0085,
                        kDimensions = 0x0200, kWindow2 = 0x023E, kLabel = 0x0204, kNumber = 0x0203;

// The largest record body BIFF8 allows without CONTINUE records.
constexpr std::size_t kMaxRecordBody = 8224;
// Excel 97's limit of a label cell.
constexpr std::size_t kMaxLabelChars = 255;
// Number formats defined by a file itself start at 164; lower indexes belong to the built-in ones.
constexpr std::uint16_t kDateFormat = 164;
// Positions in the order WorkbookGlobals writes the XF records: 0 to 14 are styles, 15 is the
// plain cell and 16 the date cell. Adding or removing an XF there shifts these numbers.
constexpr std::uint16_t kCellXf = 15, kDateXf = 16;

// The length field has 16 bits and nothing is split here, so callers must keep `body` within
// kMaxRecordBody.
void Record(std::string& out, std::uint16_t type, const std::string& body) {
  Put16(out, type);
  Put16(out, static_cast<std::uint32_t>(body.size()));
  out += body;
}

// `limit` counts UTF-16 units, not characters. The text is cut before the first character that no
// longer fits, so a surrogate pair is never halved. A byte that can't start a sequence, or a
// sequence cut off by the end of the text, yields U+FFFD and advances by one byte.
std::u16string Utf16(std::string_view utf8, std::size_t limit) {
  // UTF-8 to UTF-16 code units.
  std::u16string result;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      length = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      length = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
      code = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12) |
             ((static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
      length = 4;
    }
    i += length;
    if (code >= 0x10000) {
      if (result.size() + 2 > limit) break;
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      if (result.size() + 1 > limit) break;
      result += static_cast<char16_t>(code);
    }
  }
  return result;
}

void PutUtf16Chars(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, c);
}

std::string Bof(std::uint16_t kind) {
  std::string body;
  Put16(body, 0x0600);  // BIFF8
  Put16(body, kind);
  Put16(body, 0x0DBB);  // build
  Put16(body, 0x07CC);  // year
  Put32(body, 0);       // file history
  Put32(body, 0x0006);  // lowest version that can read it
  return body;
}

std::string Font() {
  std::string body;
  Put16(body, 200);     // 10 points in twips
  Put16(body, 0);       // no italic, strike-out
  Put16(body, 0x7FFF);  // window text colour
  Put16(body, 400);     // normal weight
  Put16(body, 0);       // no super- or subscript
  body += '\0';         // no underline
  body += '\0';         // family
  body += '\0';         // character set
  body += '\0';
  body += static_cast<char>(5);
  body += '\0';  // 8-bit characters
  body += "Arial";
  return body;
}

// `style` selects between a style XF, which has no parent, and a cell XF, whose parent is style 0.
// `format` is the number format index, 0 for the general format or kDateFormat.
std::string Xf(bool style, std::uint16_t format) {
  std::string body;
  Put16(body, 0);  // font 0
  Put16(body, format);
  Put16(body, style ? 0xFFF5 : 0x0001);  // locked; a style, or a cell of style 0
  body += static_cast<char>(0x20);       // bottom aligned
  body += '\0';
  body += '\0';
  // Attributes of a cell that differ from its style: the number format.
  body += static_cast<char>(style ? 0xF4 : (format != 0 ? 0x04 : 0x00));
  Put32(body, 0);  // no borders
  Put32(body, 0);
  Put16(body, 0x20C0);  // pattern colours: automatic
  return body;
}

// Returns the globals part of the stream. The sheet's offset can't be known before this part is
// complete, so a zero is written for it and `sheet_offset_at` tells the caller where to put the
// real value.
std::string WorkbookGlobals(std::string_view sheet_name, std::size_t& sheet_offset_at) {
  std::string out;
  Record(out, kBof, Bof(0x0005));
  {
    std::string body;
    Put16(body, 1200);  // UTF-16
    Record(out, kCodePage, body);
  }
  {
    std::string body;
    for (std::uint32_t value : {0u, 0u, 0x3000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) Put16(body, value);
    Record(out, kWindow1, body);
  }
  {
    std::string body;
    Put16(body, 0);  // dates count from 1900
    Record(out, kDateMode, body);
  }
  // The four fonts are identical, and the XF records refer to font 0 only.
  for (int i = 0; i < 4; ++i) Record(out, kFont, Font());
  {
    const std::string format = "DD.MM.YYYY";
    std::string body;
    Put16(body, kDateFormat);
    Put16(body, static_cast<std::uint32_t>(format.size()));
    body += '\0';
    body += format;
    Record(out, kFormat, body);
  }
  // The order matters: 15 styles come first, so that the two cell formats land on kCellXf and
  // kDateXf.
  for (int i = 0; i < 15; ++i) Record(out, kXf, Xf(true, 0));
  Record(out, kXf, Xf(false, 0));
  Record(out, kXf, Xf(false, kDateFormat));
  {
    std::string body;
    Put16(body, 0x8000);  // built-in style of XF 0
    body += '\0';         // "Normal"
    body += static_cast<char>(0xFF);
    Record(out, kStyle, body);
  }
  {
    // The name's length is stored in a single byte below; the limit of 31 keeps it within that
    // range.
    const std::u16string name = Utf16(sheet_name.empty() ? "Tabelle1" : sheet_name, 31);
    std::string body;
    Put32(body, 0);  // the sheet's offset, set once known
    body += '\0';    // visible
    body += '\0';    // worksheet
    body += static_cast<char>(name.size());
    // Marks the characters that follow as 16-bit units.
    body += '\1';
    PutUtf16Chars(body, name);
    // Taken before the record is appended: its type and length fill 4 bytes, and the offset is the
    // first field of the body.
    sheet_offset_at = out.size() + 4;
    Record(out, kBoundSheet, body);
  }
  Record(out, kEof, {});
  return out;
}

// Returns one complete record, or an empty string for an empty cell, which simply doesn't appear
// in the stream. A date is stored exactly like a number; only its XF makes it show as a day.
std::string Cell(std::uint16_t row, std::uint16_t column, const TExportCell& cell) {
  std::string body;
  Put16(body, row);
  Put16(body, column);
  std::string out;
  switch (cell.Kind) {
    case TCellKind::Empty:
      break;
    case TCellKind::Number:
    case TCellKind::Date:
      Put16(body, cell.Kind == TCellKind::Date ? kDateXf : kCellXf);
      PutDouble(body, cell.Value);
      Record(out, kNumber, body);
      break;
    case TCellKind::Text: {
      // With 255 units the body reaches 9 + 510 = 519 bytes, far below the record limit. Longer
      // texts are cut.
      const std::u16string text = Utf16(cell.Text, kMaxLabelChars);
      Put16(body, kCellXf);
      Put16(body, static_cast<std::uint32_t>(text.size()));
      body += '\1';
      PutUtf16Chars(body, text);
      if (body.size() <= kMaxRecordBody) Record(out, kLabel, body);
      break;
    }
  }
  return out;
}

}  // namespace

std::string XlsWorkbookStream(const TExportSheet& sheet, std::string_view sheet_name) {
  std::size_t columns = 0;
  for (const TExportRow& row : sheet.Rows) columns = std::max(columns, row.size());
  // Checked before anything is written, because Cell takes 16-bit indexes: row 65536 would wrap
  // round to 0. The last row allowed has index 65535.
  if (sheet.Rows.size() > 65536 || columns > 256) {
    throw EExportError("Die Tabelle ist für eine Excel-Datei zu groß (höchstens 65536 Zeilen und 256 Spalten).");
  }
  std::size_t offset_at = 0;
  std::string out = WorkbookGlobals(sheet_name, offset_at);
  // At this moment `out` ends exactly where the worksheet's BOF record will begin, so its size is
  // the offset. This must happen before the next record is appended.
  Set32(out, offset_at, static_cast<std::uint32_t>(out.size()));
  Record(out, kBof, Bof(0x0010));
  {
    std::string body;
    Put32(body, 0);
    // The bounds are given as one past the last row and column. The row bound needs 32 bits, since
    // 65536 doesn't fit into 16.
    Put32(body, static_cast<std::uint32_t>(sheet.Rows.size()));
    Put16(body, 0);
    Put16(body, static_cast<std::uint32_t>(columns));
    Put16(body, 0);
    Record(out, kDimensions, body);
  }
  {
    std::string body;
    Put16(body, 0x06B6);  // grid lines, headers, zeros, active, selected
    Put16(body, 0);
    Put16(body, 0);
    Put32(body, 0x40);  // header colour: automatic
    Put16(body, 0);
    Put16(body, 0);
    Put32(body, 0);
    Record(out, kWindow2, body);
  }
  for (std::size_t r = 0; r < sheet.Rows.size(); ++r) {
    const TExportRow& row = sheet.Rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += Cell(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c), row[c]);
    }
  }
  Record(out, kEof, {});
  return out;
}

// ---- compound file ---------------------------------------------------------------

namespace {

constexpr std::size_t kSector = 512;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// A stream below this size would belong into the mini stream; the workbook
// is padded to it so that it always lives in regular sectors.
constexpr std::size_t kMiniStreamCutoff = 4096;
// The header has room for this many FAT sector numbers; a longer FAT would need extra list
// sectors, which are not written.
constexpr std::size_t kHeaderFatSlots = 109;

// Produces exactly 128 bytes, so four entries fill one sector. The name field holds 32 units
// including the closing zero, and its length is counted in bytes with that zero: "Workbook" gives
// 18. Type 0 marks an unused entry.
std::string DirectoryEntry(std::u16string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                           std::uint32_t size) {
  std::string entry;
  for (std::size_t i = 0; i < 32; ++i) Put16(entry, i < name.size() ? name[i] : 0);
  Put16(entry, name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 1) * 2));
  entry += static_cast<char>(type);
  entry += static_cast<char>(type == 0 ? 0 : 1);  // black
  Put32(entry, kNoStream);                        // left sibling
  Put32(entry, kNoStream);                        // right sibling
  Put32(entry, child);
  entry.append(16, '\0');  // class id
  Put32(entry, 0);         // state bits
  entry.append(16, '\0');  // creation and modification times
  Put32(entry, start);
  Put32(entry, size);
  Put32(entry, 0);  // high half of the size
  return entry;
}

}  // namespace

std::string CompoundFile(std::string_view stream) {
  std::string data(stream);
  if (data.size() < kMiniStreamCutoff) data.resize(kMiniStreamCutoff, '\0');
  // Taken between the two paddings: the directory records the size before rounding up to whole
  // sectors. A stream of 5000 bytes keeps that size but occupies 10 sectors, 5120 bytes.
  const std::size_t stream_size = data.size();
  data.resize((data.size() + kSector - 1) / kSector * kSector, '\0');
  const std::size_t stream_sectors = data.size() / kSector;
  // The FAT needs an entry for each stream sector, for the directory and for its own sectors, 128
  // to a sector, so its size is raised until it covers itself. With 127 stream sectors, one FAT
  // sector would need 129 entries, so two are used.
  std::size_t fat_sectors = 1;
  while ((stream_sectors + 1 + fat_sectors + 127) / 128 > fat_sectors) ++fat_sectors;
  // 109 FAT sectors leave room for 13842 stream sectors, about 7 MB.
  if (fat_sectors > kHeaderFatSlots) throw EExportError("Die Tabelle ist für eine Excel-Datei zu groß.");
  // Sector numbers count from the end of the header, in the order in which the parts are joined at
  // the end: stream, FAT, directory.
  const auto first_fat = static_cast<std::uint32_t>(stream_sectors);
  const auto directory = static_cast<std::uint32_t>(stream_sectors + fat_sectors);

  std::string header;
  header += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.append(16, '\0');
  Put16(header, 0x003E);  // minor version
  Put16(header, 0x0003);  // major version 3: 512-byte sectors
  Put16(header, 0xFFFE);  // little-endian
  Put16(header, 9);       // sector size 2^9
  Put16(header, 6);       // mini sector size 2^6
  header.append(6, '\0');
  Put32(header, 0);  // directory sectors (always 0 in version 3)
  Put32(header, static_cast<std::uint32_t>(fat_sectors));
  Put32(header, directory);
  Put32(header, 0);  // transactions
  Put32(header, static_cast<std::uint32_t>(kMiniStreamCutoff));
  Put32(header, kEndOfChain);  // no mini FAT
  Put32(header, 0);
  Put32(header, kEndOfChain);  // no further FAT list
  Put32(header, 0);
  // These 109 slots bring the header to exactly 512 bytes, one sector.
  for (std::size_t i = 0; i < kHeaderFatSlots; ++i) {
    Put32(header, i < fat_sectors ? first_fat + static_cast<std::uint32_t>(i) : kFreeSect);
  }

  std::string fat;
  // Each entry names the sector that follows in the chain. The stream lies in one piece, so with
  // 10 sectors entry 0 holds 1, entry 8 holds 9 and entry 9 ends the chain.
  for (std::size_t i = 0; i < stream_sectors; ++i) {
    Put32(fat, i + 1 < stream_sectors ? static_cast<std::uint32_t>(i + 1) : kEndOfChain);
  }
  for (std::size_t i = 0; i < fat_sectors; ++i) Put32(fat, kFatSect);
  Put32(fat, kEndOfChain);  // the directory's one sector
  while (fat.size() < fat_sectors * kSector) Put32(fat, kFreeSect);

  std::string entries;
  // The root points to entry 1 as its child and has no start sector, because there is no mini
  // stream. The two unused entries fill the directory's sector.
  entries += DirectoryEntry(u"Root Entry", 5, 1, kEndOfChain, 0);
  entries += DirectoryEntry(u"Workbook", 2, kNoStream, 0, static_cast<std::uint32_t>(stream_size));
  entries += DirectoryEntry(u"", 0, kNoStream, 0, 0);
  entries += DirectoryEntry(u"", 0, kNoStream, 0, 0);

  return header + data + fat + entries;
}

std::string XlsBytes(const TExportSheet& sheet, std::string_view sheet_name) {
  return CompoundFile(XlsWorkbookStream(sheet, sheet_name));
}

}  // namespace zazo::exporting
