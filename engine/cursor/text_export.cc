// Delimited text export: values are converted one by one and collected in
// a 64 KB buffer that is written whenever the next piece would overflow it.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine_file.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "engine/cursor/text_exchange.h"
#include "engine/lib/error_codes.h"
#include "platform/cp1252.h"
#include "engine/lib/text/field_conversion.h"

namespace vedrix {

namespace {

// Writes the records of a cursor to a text file as lines ending in CR LF, with an optional first
// line of field names. ExportDelimitedText resolves the fields against the cursor's own layout,
// creates the file, then walks the cursor from its beginning and builds one line per record in a
// reused string. Each value goes through one fixed buffer: the layout fills it, a converter chosen
// by data type turns it into text in place, and the text joins the line. Finished lines go to
// TExportWriter, which must be flushed at the end. TLocalDataCursor::ExportTable is the member
// function that starts this for its own cursor.
constexpr std::size_t kExportBufferLimit = 65535;
// Room for the longest text a value converts to.
constexpr std::size_t kExportValueBufferSize = 4097;

// Collects output and writes it to the file in pieces of at most
// kExportBufferLimit bytes.
class TExportWriter {
 public:
  explicit TExportWriter(TEngineFile& file) : file_(file) { buffer_.reserve(kExportBufferLimit); }
  void Append(std::string_view piece) {
    // The flush comes before the size test below, so a piece too long for the buffer is written
    // directly but still lands after the text collected earlier. With 65000 bytes held, a piece of
    // 535 still fits, while one of 536 forces the flush.
    if (buffer_.size() + piece.size() > kExportBufferLimit) Flush();
    if (piece.size() > kExportBufferLimit) {
      file_.Write(piece.data(), static_cast<std::int32_t>(piece.size()));
      return;
    }
    buffer_.append(piece);
  }
  // There is no flush on destruction, so text still held when the writer goes away does not reach
  // the file. The owner calls this after the last Append.
  void Flush() {
    if (buffer_.empty()) return;
    file_.Write(buffer_.data(), static_cast<std::int32_t>(buffer_.size()));
    buffer_.clear();
  }

 private:
  TEngineFile& file_;
  std::string buffer_;
};

}  // namespace

std::int32_t ExportDelimitedText(TLocalDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                 std::uint16_t FieldCount, const TFieldDefinition* const* FieldList,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool WriteHeaders) {
  std::vector<const TFieldDefinition*> fields;
  for (std::uint16_t i = 0; i < FieldCount; ++i) {
    // A null entry is dropped and takes no column, so a list of three with a null in the middle
    // gives two columns. The number is looked up again so that offsets and types come from this
    // cursor's layout, not from the caller's definition.
    if (FieldList[i] != nullptr) fields.push_back(Cursor.Layout().GetFieldDefinition(FieldList[i]->FieldNum));
  }
  // The check stands ahead of CreateFile, so a call without fields fails before the output file is
  // touched.
  if (fields.empty()) {
    TMaintenanceAccess::RaiseError(Cursor, VEDRIX_EXPORTERROR,
                                   {.Message = "No fields specified for export data"});
  }

  TEngineFile file;
  file.SetFileName(FileName);
  file.CreateFile();
  TExportWriter out(file);
  Cursor.SetToBegin();

  if (WriteHeaders) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line.push_back(Delimiter);
      line += fields[i]->FieldName;
    }
    line += "\r\n";
    out.Append(line);
  }

  // The count is taken once and serves as the base of the percentage; with zero or less the loop
  // reports no progress, which also avoids a division by zero.
  const std::int32_t total = Cursor.RecordCount();
  const std::uint16_t progress_step = Cursor.DataSession().ProgressPercent();
  std::int32_t last_progress = 0;
  std::int32_t written = 0;
  std::vector<std::uint8_t> record(Cursor.Layout().RecordSize());
  std::vector<std::uint8_t> value(kExportValueBufferSize);
  std::string line;
  while (Cursor.GetNextRecord(record.data()) == 0) {
    line.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TFieldDefinition& field = *fields[i];
      if (i > 0) line.push_back(Delimiter);
      // The delimiter is already in the line, so a BLOB column stays as an empty column and the
      // later ones keep their places.
      if (field.DataType == dtBLOB) continue;
      // Every converter ends its text with a zero byte; the value's own
      // bytes and their terminator fit in the first kConvertBufferSize.
      std::fill_n(value.begin(), kConvertBufferSize, 0);
      bool blank = true;
      Cursor.Layout().GetField(field.FieldNum, record.data(), value.data(), blank);
      // A null value leaves nothing between the delimiters, whereas a string that is present but
      // empty is written as two quotes.
      if (blank) continue;
      if (field.DataType == dtSTRING && field.SubType == stWIDE) {
        // UTF-16LE code units up to the first zero unit, as Windows-1252.
        std::u16string wide;
        // Stopping at i + 1 keeps both bytes of a unit inside the field: with a DataSize of 41 the
        // last unit read is at bytes 38 and 39, and byte 40 is ignored.
        for (std::size_t i = 0; i + 1 < field.DataSize; i += 2) {
          const auto unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
          if (unit == 0) break;
          wide.push_back(unit);
        }
        const std::string text = Utf16ToCp1252(wide);
        // The wide bytes are cleared first, because leftovers behind a shorter converted text
        // would be read as part of it. The copy stops one byte short of the buffer to keep a
        // terminator.
        std::fill_n(value.begin(), kConvertBufferSize, 0);
        std::copy_n(text.begin(), std::min(text.size(), kConvertBufferSize - 1), value.begin());
      }
      // A string is text already and needs no converter, so it starts out as converted; the other
      // types take the result of their converter.
      bool converted = field.DataType == dtSTRING;
      switch (field.DataType) {
        case dtSTRING:
          break;
        case dtDATE:
        case dtTIME:
        case dtTIMESTAMP:
          converted = DateTimeFieldToText(value, field.DataType, DateFormat, TimeFormat);
          break;
        case dtFLOAT:
        case dtBCD:
          converted = NumberFieldToText(value, field.DataType, DecimalSeparator);
          break;
        default:
          converted = ConvertFieldValue(field.DataType, field.DataSize, field.Decimals, dtSTRING,
                                        kConvertBufferSize, 0, value);
          break;
      }
      if (!converted) {
        TMaintenanceAccess::RaiseError(Cursor, VEDRIX_EXPORTERROR,
                                       {.FieldName = field.FieldName, .Message = "Error exporting data value"});
      }
      // The text ends at its zero byte and is at most 512 characters.
      std::size_t length = 0;
      while (length < kConvertBufferSize - 1 && value[length] != 0) ++length;
      const std::string_view text(reinterpret_cast<const char*>(value.data()), length);
      if (field.DataType == dtSTRING) {
        line.push_back('"');
        // Quotes inside the text are doubled so that they can't be taken for the closing one: a"b
        // is written as "a""b".
        for (const char c : text) {
          if (c == '"') line.push_back('"');
          line.push_back(c);
        }
        line.push_back('"');
      } else {
        line += text;
      }
    }
    line += "\r\n";
    out.Append(line);
    ++written;
    if (total > 0) {
      // The product is formed in 64 bits, since 30 million records times 100 would overflow 32.
      // With 200 records and a step of 5, the first report comes at record 10 and the next at
      // record 20.
      const auto percent = static_cast<std::int32_t>(static_cast<std::int64_t>(written) * 100 / total);
      if (percent >= last_progress + progress_step && percent > 0) {
        // More records than the initial count may be read, hence the cap at 100.
        Cursor.DoProgress(static_cast<std::uint16_t>(std::min(percent, 100)));
        last_progress = percent;
      }
    }
  }
  out.Flush();
  // Sends the closing 100 when the loop did not end on it, as with an empty table.
  if (last_progress != 100) Cursor.DoProgress(100);
  return written;
}

std::int32_t TLocalDataCursor::ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                                           const TFieldDefinition* const* FieldList,
                                           const std::string& DateFormat, const std::string& TimeFormat,
                                           char DecimalSeparator, bool WriteHeaders, bool /*SendProgress*/) {
  return ExportDelimitedText(*this, FileName, Delimiter, FieldCount, FieldList, DateFormat, TimeFormat, DecimalSeparator,
                             WriteHeaders);
}

}  // namespace vedrix
