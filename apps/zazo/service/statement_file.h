// The console's statement files ("*.SVC") and the delimited export of its
// result.
//
// A statement file holds the memo's text scrambled once with the console's
// seed; line breaks are not scrambled, so the file keeps the memo's lines,
// each ending in CR LF. Texts are Windows-1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/dataset.h"

namespace zazo::service {

// The seed statement files are scrambled with. Stored files depend on it.
inline constexpr std::uint32_t kStatementFileSeed = 0x4B1D7A35;

// The bytes of the statement file for `text` (lines separated by LF or
// CR LF).
std::string EncodeStatementFile(std::string_view text, std::uint32_t seed = kStatementFileSeed);
// The text of a statement file's bytes, lines joined by LF (CR LF and LF
// both end a line).
std::string DecodeStatementFile(std::string_view bytes, std::uint32_t seed = kStatementFileSeed);

// Writes / reads a statement file (`path` in Windows-1252); a failure
// raises vedrix::Exception. Writing replaces an existing file only once the
// new one is whole.
void SaveStatementFile(const std::string& path, std::string_view text);
std::string LoadStatementFile(const std::string& path);

// The console's access code: built at run time from its scrambled stored
// form, never kept in plain text.
std::string ConsoleAccessCode();

// Writes the visible fields of every row of `data` to `path` as delimited
// text: a title line of field names, ";" between values, texts in double
// quotes (inner quotes doubled), dates dd.mm.yyyy, times hh:mm:ss, ","
// before decimals, "Wahr"/"Falsch", empty for NULL, CR LF after each line,
// Windows-1252. The current row is kept. Raises vedrix::Exception when the
// file cannot be written.
void ExportDelimited(vedrix::TDataSet& data, const std::string& path);

}  // namespace zazo::service
