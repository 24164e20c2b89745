// Delimited text import and export of a table, as code over the local
// cursor's public face: the import appends through AppendRecord, the export
// reads what the cursor shows through GetNextRecord. The cursor's
// ImportTable and ExportTable forward here; their comments in
// local_data_cursor.h give the file format, the errors and what each
// answers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

// Appends one record per line of FileName to the cursor's table and
// answers the number appended.
std::int32_t ImportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool ReadHeaders);

// Writes the records the cursor shows, from its beginning, into the new
// file FileName and answers the number written.
std::int32_t ExportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool WriteHeaders);

}  // namespace vedrix
