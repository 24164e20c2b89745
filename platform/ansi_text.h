// Windows-1252 text: the code point of every byte, conversion of the
// engine's 8-bit names to and from the UTF-8 the Linux file system uses, and
// the fixed Windows-1252 case tables (file-name comparison here, locale 0
// casing in the engine).
//
// Every byte maps to one Unicode code point: 0x00-0x7F and 0xA0-0xFF to the
// same value, 0x80-0x9F to the Windows-1252 punctuation and letters (euro
// sign, curly quotes, S/Z with caron, OE ligatures, Y with diaeresis ...).
// The five bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the C1 control of the same value, so the conversions
// are exact inverses for every byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vedrix {

// The code point of one Windows-1252 byte.
char32_t Cp1252ToUnicode(std::uint8_t Byte);

// The Windows-1252 byte of a code point; none when Windows-1252 has no
// character for it. The C1 controls U+0081, U+008D, U+008F, U+0090 and
// U+009D give the byte of the same value (the inverse of Cp1252ToUnicode).
std::optional<std::uint8_t> UnicodeToCp1252(char32_t CodePoint);

// UTF-8 form of Windows-1252 text.
std::string AnsiToUtf8(std::string_view text);

// The byte that stands for a character Windows-1252 cannot hold.
inline constexpr char kAnsiReplacement = '?';

// Appends the Windows-1252 byte of `code_point` to `out`; a code point
// Windows-1252 cannot hold, or a negative one (a malformed sequence), is
// appended as kAnsiReplacement and the result is false.
bool AppendAnsi(std::string& out, std::int32_t code_point);

// Windows-1252 form of UTF-8 text. Returns false when `text` is not valid
// UTF-8 or holds a character that Windows-1252 cannot represent; `out` then
// holds kAnsiReplacement for each such character or malformed sequence.
bool Utf8ToAnsi(std::string_view text, std::string& out);

// Byte-to-byte case mapping.
using TCaseTable = std::array<std::uint8_t, 256>;

// The fixed Windows-1252 case partners: ASCII, the Latin-1 letters 0xC0-0xDE
// / 0xE0-0xFE (minus the multiplication and division signs), S/Z with caron
// and the OE ligature (0x8A, 0x8C, 0x8E / 0x9A, 0x9C, 0x9E) and Y with
// diaeresis (0x9F / 0xFF). Every other byte (0xDF and 0xB5 included) maps
// to itself.
const TCaseTable& AnsiUpperTable();
const TCaseTable& AnsiLowerTable();

// Upper-case form of one Windows-1252 character under AnsiUpperTable.
char AnsiUpperChar(char c);
// The text with every character under AnsiUpperChar.
std::string AnsiUpperText(std::string_view text);

// Case-insensitive equality and ordering of Windows-1252 texts under
// AnsiUpperChar.
bool AnsiSameText(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);

}  // namespace vedrix
