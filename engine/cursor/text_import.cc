// Delimited text import: the file is read in chunks of 64 KB; a record that
// runs past the end of a chunk is read again from its start once the rest
// of the file has been moved in behind it, so a record may be as long as
// one chunk.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine_file.h"
#include "engine/cursor/import_parser.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_exchange.h"
#include "engine/cursor/refresh_on_exit.h"
#include "engine/lib/error_codes.h"
#include "platform/cp1252.h"
#include "engine/lib/text/field_conversion.h"

namespace vedrix {

namespace {

// Reads a delimited text file and appends a record to the cursor for each data line that has
// content. A parser splits the buffered text into tokens, and the main loop acts on them:
// delimiters advance the column, values are converted into the record buffer, and a line feed
// appends the record and starts the next. The columns come from the caller's field list or, with
// ReadHeaders, from the names in the first line. When the tokens run out before the file does, the
// refill step moves the unfinished record to the front, and its parsing starts over. This works
// because a record is appended only once its line is complete.
constexpr std::int32_t kImportChunkSize = 65536;
// Longest value text converted into a field.
constexpr std::size_t kMaxImportValueLength = 512;

}  // namespace

std::int32_t ImportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool ReadHeaders) {
  // Declared before the file, so its destructor runs after the file's, whether the import returns
  // or throws.
  TRefreshOnExit refresh(Cursor);
  TEngineFile file;
  file.SetFileName(FileName);
  file.SetReadOnly(true);
  file.SetExclusive(true);
  file.OpenFile();
  const std::int64_t file_size = file.GetSize();

  TImportParser parser(Delimiter, VEDRIX_IMPORTERROR, Cursor.ProperDataDirectoryName(),
                       Cursor.ProperTableName(), "import data");
  // The extra byte holds the zero that is set behind the text even when a chunk is full.
  std::vector<char> buffer(kImportChunkSize + 1, '\0');
  std::int64_t bytes_read = 0;
  std::int32_t filled = file.Read(buffer.data(), kImportChunkSize, true);
  bytes_read += filled;
  // A short read marks the end of the file. A file of exactly 65536 bytes is not recognised here;
  // a further read that returns nothing settles it.
  bool last_chunk = filled < kImportChunkSize;
  buffer[static_cast<std::size_t>(filled)] = '\0';
  parser.SetExpression(buffer.data(), buffer.data() + filled, !last_chunk);

  const std::uint16_t progress_step = Cursor.DataSession().ProgressPercent();
  std::int32_t last_progress = 0;
  auto report_progress = [&] {
    if (file_size <= 0) return;
    // Progress follows the bytes read, not the records, so it moves in chunk-sized jumps: for a
    // file of 200000 bytes the first chunk gives 65536 * 100 / 200000 = 32 percent. The minimum
    // holds the result at 100 or below.
    const auto percent = static_cast<std::int32_t>(std::min<std::int64_t>(bytes_read, file_size) *
                                                   100 / file_size);
    if (percent >= last_progress + progress_step && percent > 0) {
      Cursor.DoProgress(static_cast<std::uint16_t>(percent));
      last_progress = percent;
    }
  };
  report_progress();

  if (FieldCount == 0 && !ReadHeaders) {
    parser.NextToken();
    parser.InvalidError("No fields specified");
  }
  // The cursor's definition of each column; nullptr skips the column.
  std::vector<const TFieldDefinition*> columns;
  // A null entry keeps its position, unlike in the export, because the text of that column is
  // still in the file and has to be passed over. With ReadHeaders the field list is not consulted
  // and the header line fills the columns.
  if (!ReadHeaders) {
    for (std::uint16_t i = 0; i < FieldCount; ++i) {
      columns.push_back(FieldList[i] == nullptr ? nullptr
                                                : Cursor.Layout().GetFieldDefinition(FieldList[i]->FieldNum));
    }
  }

  std::vector<std::uint8_t> record(Cursor.Layout().RecordSize());
  std::array<std::uint8_t, kConvertBufferSize> value{};
  bool header_pending = ReadHeaders;
  std::size_t column = 0;
  bool line_has_content = false;
  bool column_has_value = false;
  const char* record_start = buffer.data();
  std::int32_t record_line = 1;
  std::int32_t appended = 0;

  // Also runs after a refill, because values already put into the record belong to a line that
  // will now be read again from its start.
  auto start_record = [&] {
    Cursor.InitRecord(record.data());
    column = 0;
    line_has_content = false;
    column_has_value = false;
  };
  // Moves the unread record to the front and fills the space behind it.
  auto refill = [&] {
    if (record_start == buffer.data()) {
      // The record fills the whole chunk: it is longer than any the import
      // can hold.
      parser.InvalidExpressionError();
    }
    // With 65536 bytes filled and the record starting at offset 65000, 536 bytes are kept and up
    // to 65000 are read behind them. The kept part can overlap its new place, which is why memmove
    // is used.
    const auto kept = static_cast<std::int32_t>(buffer.data() + filled - record_start);
    std::memmove(buffer.data(), record_start, static_cast<std::size_t>(kept));
    const std::int32_t got = file.Read(buffer.data() + kept, kImportChunkSize - kept, true);
    bytes_read += got;
    last_chunk = got < kImportChunkSize - kept;
    filled = kept + got;
    buffer[static_cast<std::size_t>(filled)] = '\0';
    parser.SetExpression(buffer.data(), buffer.data() + filled, !last_chunk);
    // The parser gets back the file line on which the kept record starts, since the lines of that
    // record are about to be counted again.
    parser.SetFirstLine(record_line);
    record_start = buffer.data();
    start_record();
    report_progress();
  };
  auto append_record = [&] {
    Cursor.AppendRecord(record.data());
    ++appended;
  };
  auto put_value = [&](const TFieldDefinition& field) {
    std::string text = parser.TokenAsString();
    // Longer text is cut without an error. The limit leaves room in the value buffer for the zero
    // byte that ends the text.
    if (text.size() > kMaxImportValueLength) text.resize(kMaxImportValueLength);
    const auto position = static_cast<std::int32_t>(field.FieldNum);
    if (field.DataType == dtBLOB) {
      // The text of a BLOB column is not stored; the field is put without a value.
      Cursor.Layout().PutField(position, record.data(), nullptr);
      return;
    }
    value.fill(0);
    std::memcpy(value.data(), text.data(), text.size());
    bool converted = false;
    switch (field.DataType) {
      case dtDATE:
      case dtTIME:
      case dtTIMESTAMP:
        converted = TextToDateTimeField(value, field.DataType, DateFormat, TimeFormat);
        break;
      case dtFLOAT:
      case dtBCD:
        converted = TextToNumberField(value, field.DataType, field.Decimals, DecimalSeparator);
        break;
      case dtSTRING:
        if (field.SubType == stWIDE) {
          // UTF-16LE code units with a zero unit at the end, cut to the field.
          const std::u16string wide = Cp1252ToUtf16(text);
          const std::size_t units = std::min<std::size_t>(wide.size(), (field.DataSize - 1u) / 2u);
          value.fill(0);
          for (std::size_t i = 0; i < units; ++i) {
            // The low byte goes first: the euro sign, 0x80 in Windows-1252 and 0x20AC in UTF-16,
            // is stored as AC 20.
            value[2 * i] = static_cast<std::uint8_t>(wide[i] & 0xFF);
            value[2 * i + 1] = static_cast<std::uint8_t>(wide[i] >> 8);
          }
          converted = true;
          break;
        }
        [[fallthrough]];
      default:
        // The length passed counts the terminating zero, so the text 123 is given as 4 bytes.
        converted = ConvertFieldValue(dtSTRING, static_cast<std::uint32_t>(text.size() + 1), 0,
                                      field.DataType, field.DataSize, field.Decimals, value);
        break;
    }
    // The error is raised before the record is appended. Records appended from earlier lines are
    // not taken back here.
    if (!converted) parser.InvalidExpressionError();
    Cursor.Layout().PutField(position, record.data(), value.data());
  };

  start_record();
  for (;;) {
    std::uint8_t token = parser.NextToken();
    if (token == kImportTokenEnd) {
      if (!last_chunk) {
        refill();
        continue;
      }
      // A last line without a line feed still counts as a record. A file that holds nothing but an
      // unterminated header line appends none.
      if (line_has_content && !header_pending) append_record();
      break;
    }
    if (token == '\r') {
      token = parser.NextToken();
      // A return and its line feed may be split between two chunks. The record has not been
      // appended yet, so reading it again does not add it twice.
      if (token == kImportTokenEnd && !last_chunk) {
        refill();
        continue;
      }
      if (token != '\n') parser.ExpectedTokenError('\n');
    }
    if (token == '\n') {
      parser.IncLine();
      if (header_pending) {
        if (!line_has_content) parser.InvalidError("No fields specified");
        // Blank lines between records are skipped, but the header line must not be blank.
        header_pending = false;
      } else if (line_has_content) {
        append_record();
      }
      start_record();
      // The start moves only after the line has been dealt with, so a later refill can't bring
      // back a record that was already appended.
      record_start = parser.Position();
      record_line = parser.CurLine();
      continue;
    }
    // Delimiters alone count as content: a line of two commas appends a record whose fields stay
    // as InitRecord left them.
    line_has_content = true;
    if (token == static_cast<std::uint8_t>(Delimiter)) {
      ++column;
      column_has_value = false;
      continue;
    }
    // A value: a second one in the same column lacks its delimiter.
    if (column_has_value) parser.ExpectedTokenError(Delimiter);
    column_has_value = true;
    if (header_pending) {
      const std::string name = parser.TokenAsString();
      // Columns without a name become null entries, so the header A,,C gives three columns of
      // which the second is skipped.
      if (columns.size() <= column) columns.resize(column + 1, nullptr);
      if (!name.empty()) columns[column] = Cursor.Layout().GetFieldDefinitionByName(name);
      continue;
    }
    if (column >= columns.size()) parser.InvalidError("Invalid number of fields");
    if (columns[column] != nullptr) put_value(*columns[column]);
  }

  if (last_progress != 100) Cursor.DoProgress(100);
  return appended;
}

// Appends one record per line of a delimited text file; answers the
// records appended (11309 naming line and column).
std::int32_t TLocalDataCursor::ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                           const TFieldDefinition* const* FieldList,
                                           const std::string& DateFormat, const std::string& TimeFormat,
                                           char DecimalSeparator, bool ReadHeaders, bool /*SendProgress*/) {
  return ImportDelimitedText(*this, FileName, Delimiter, FieldCount, FieldList, DateFormat, TimeFormat, DecimalSeparator,
                             ReadHeaders);
}

}  // namespace vedrix
