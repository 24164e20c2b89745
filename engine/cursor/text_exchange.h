// Delimited text import and export of a table, as code over the local
// cursor's public face: the import appends through AppendRecord, the export
// reads what the cursor shows through GetNextRecord. The cursor's
// ImportTable and ExportTable forward here.
//
// Text files of one record per line and one value per field, separated by
// Delimiter. FieldList holds FieldCount pointers to copies of the cursor's
// field definitions, the n-th value of a line belonging to the n-th entry
// (found by its FieldNum, the field's position); a nullptr entry skips that
// column. Dates, times and timestamps are read and written with DateFormat
// and TimeFormat (formatted_text.h), floats and BCD values with
// DecimalSeparator. BLOB contents are not exchanged: an import sets BLOB
// fields to null, an export writes them empty. Progress goes to the
// cursor's progress callback.
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

class TLocalDataCursor;
struct TFieldDefinition;

// Appends one record per line of the file (opened read-only and not shared
// with writers) and returns the number appended. Lines end with CR LF or
// LF; a quoted value may hold delimiters and line breaks. With ReadHeaders
// the first line names the fields (FieldCount 0, FieldList unused). Errors
// raise 11309 with the line and column of the offending token; the records
// appended before the failing line stay.
std::int32_t ImportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool ReadHeaders);

// Creates the file and writes the records the cursor shows (current index,
// range and filters) from its beginning, string fields in double quotes,
// lines ended by CR LF; with WriteHeaders a first line of field names.
// Returns the number of records written; the cursor ends behind the last
// one. Errors raise 11310.
std::int32_t ExportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool WriteHeaders);

}  // namespace vedrix
