// TDataFile::CheckHeader and TDataFile::RepairHeader: the field definitions
// checked one by one in position order with a running record offset, then
// the record length, the file's alignment, the record count, the free chain
// head, the live record count and the BLOB field count.
#include "engine/core/data_header_check.h"

#include <string>

#include "engine/core/data_file.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/text/locales.h"
#include "platform/string_utils.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

bool ValidFirstNameChar(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsTextType(TEngineDataType type) { return type == dtSTRING || type == dtBYTES || type == dtVARBYTES; }

std::uint16_t MaxTextLength(const TFieldDefinition& d) { return d.SubType == stWIDE ? 256 : 512; }

std::int64_t RoundUp8(std::int64_t value) { return (value + 7) / 8 * 8; }

// The type codes a stored field can have.
bool IsStoredType(TEngineDataType type) {
  switch (type) {
    case dtSTRING: case dtDATE: case dtBLOB: case dtBOOLEAN: case dtSMALLINT: case dtINTEGER:
    case dtFLOAT: case dtBCD: case dtBYTES: case dtTIME: case dtTIMESTAMP: case dtWORD:
    case dtVARBYTES: case dtLARGEINT:
      return true;
    default:
      return false;
  }
}

void Normalise(TFieldDefinition& d) {
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
}

}  // namespace

void TDataFile::CheckHeader() {
  if (header_.LocaleID != 0 && !IsInstalledLocale(header_.LocaleID)) {
    RaiseTableError(VEDRIX_CANNOTLOADLDDRV);
  }
  std::int64_t offset = kRecordPrefixSize;
  const std::size_t count = field_definitions_.size();
  for (std::size_t i = 0; i < count; ++i) {
    TFieldDefinition& d = *field_definitions_[i];
    Normalise(d);
    if (d.FieldName.empty() || !ValidFirstNameChar(d.FieldName[0]) ||
        d.FieldName.size() > kMaxFieldNameLength) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    for (std::size_t j = 0; j < count; ++j) {
      if (j == i) continue;
      const TFieldDefinition& other = *field_definitions_[j];
      if (other.FieldNum == d.FieldNum || AnsiSameText(TrimBlanks(other.FieldName), d.FieldName)) {
        RaiseTableError(VEDRIX_HEADERCORRUPT);
      }
    }
    if (!IsStoredType(d.DataType)) RaiseTableError(VEDRIX_HEADERCORRUPT);
    // Computed fields exist only in a cursor's field mapping: every field of
    // a data file has its slot in the record.
    if (d.ExpressionField) RaiseTableError(VEDRIX_HEADERCORRUPT);
    if (IsTextType(d.DataType) ? d.Length > MaxTextLength(d) : d.Length != 0) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    if (!IsValidFieldValueText(d.Default, d.DataType) ||
        !IsValidFieldValueText(d.Minimum, d.DataType) ||
        !IsValidFieldValueText(d.Maximum, d.DataType)) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    if (d.Decimals != 0 && d.DataType != dtBCD) RaiseTableError(VEDRIX_HEADERCORRUPT);
    if (d.Offset != offset) RaiseTableError(VEDRIX_HEADERCORRUPT);
    if (d.FieldNum != i + 1) RaiseTableError(VEDRIX_HEADERCORRUPT);
    offset += std::int64_t{d.DataSize} + 1;
  }
  if (header_.RecordLength != RoundUp8(offset)) RaiseTableError(VEDRIX_HEADERCORRUPT);
  // The header is the commit point of an append: an append writes its
  // records first and the header after them. Whole records beyond the
  // header's count, and part of a record at the end, are what a writer
  // killed in between leaves; they were never committed, are not part of
  // the table, and the next append writes over them. So the file must hold
  // every record the header counts, and may hold more. (Verify still
  // reports them; see RepairHeader.)
  const std::int64_t header_size = HeaderSize();
  const std::int64_t size = GetSize();
  const std::int64_t records_in_file =
      size > header_size ? (size - header_size) / header_.RecordLength : 0;
  if (header_.NextEndingRecord < 1 || header_.NextEndingRecord > records_in_file + 1) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  const std::int64_t committed = header_.NextEndingRecord - 1;
  if (header_.NextFreeRecord < 0 || header_.NextFreeRecord > committed) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  // The live records are some of the committed ones. Navigation, filters
  // and record numbers count on it; repair sets the count from the records.
  if (header_.RecordCount < 0 || header_.RecordCount > committed) RaiseTableError(VEDRIX_HEADERCORRUPT);
}

bool TDataFile::RepairHeader(THeaderRepairLog* log, bool verify_only) {
  THeaderFindings findings(log, verify_only);
  // A finding that cannot be fixed stops the repair: the header and the
  // definitions go back to what was read, and the file stays as it is.
  bool unfixable = false;
  const TDataHeader read_header = header_;
  std::vector<TFieldDefinition> read_definitions;
  for (const auto& d : field_definitions_) read_definitions.push_back(*d);

  const std::size_t count = field_definitions_.size();
  // The name checks look at the names as they were read, upper-cased for
  // the comparisons; the first character as it is stored, as opening
  // checks it (upper-casing would turn a refused 0xFF into a letter).
  std::vector<std::string> read_names;
  read_names.reserve(count);
  for (const auto& d : field_definitions_) read_names.push_back(AnsiUpperText(d->FieldName));

  // Keys, word rules and text comparisons all need the table's locale.
  if (header_.LocaleID != 0 && !IsInstalledLocale(header_.LocaleID)) {
    findings.Report("Invalid or unavailable locale " + std::to_string(header_.LocaleID) +
                        " in table header",
                    ", error cannot be fixed");
    unfixable = true;
  }

  std::int64_t offset = kRecordPrefixSize;
  for (std::size_t i = 0; i < count; ++i) {
    TFieldDefinition& d = *field_definitions_[i];
    const std::string& name = read_names[i];
    const std::string n = std::to_string(i + 1);
    Normalise(d);
    if (name.empty()) {
      const std::string text = "Invalid field name (blank) for field # " + n + " in table header";
      findings.Fix(text, [&] { d.FieldName = "Repaired_Fld" + n; });
    }
    if (name.empty() || !ValidFirstNameChar(read_definitions[i].FieldName[0])) {
      const std::string text =
          "Invalid field name (first character) for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] {
        d.FieldName = ("_" + d.FieldName.substr(0, kMaxFieldNameLength)).substr(0, kMaxFieldNameLength);
      });
    }
    if (name.size() > kMaxFieldNameLength) {
      const std::string text =
          "Invalid field name (too long) for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] { d.FieldName = d.FieldName.substr(0, kMaxFieldNameLength); });
    }
    bool duplicate = false;
    // Against the names as they stand (those before this one repaired):
    // blank names repaired to different names are no duplicates.
    for (std::size_t j = 0; j < count && !duplicate; ++j) {
      duplicate = j != i && AnsiSameText(TrimBlanks(field_definitions_[j]->FieldName),
                                         verify_only ? name : d.FieldName);
    }
    if (duplicate) {
      const std::string text =
          "Invalid field name (duplicate) for field " + d.FieldName + " in table header";
      // The number goes at the end: a name cannot start with a digit.
      findings.Fix(text, [&] {
        const std::string suffix = "_" + n;
        d.FieldName = d.FieldName.substr(0, kMaxFieldNameLength - suffix.size()) + suffix;
      });
    }
    if (!IsStoredType(d.DataType)) {
      const std::string text =
          "Invalid field data type (Unknown) for field " + d.FieldName + " in table header";
      findings.Report(text, ", error cannot be fixed");
      unfixable = true;
    }
    if (d.ExpressionField) {
      const std::string text = "Invalid expression flag for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] { d.ExpressionField = false; });
    }
    if (IsTextType(d.DataType)) {
      const std::uint16_t max_length = MaxTextLength(d);
      const std::string text = "Invalid field length for field " + d.FieldName +
                               " in table header (" + std::to_string(d.Length) + ")";
      if (d.Length > max_length) {
        findings.Fix(text, [&] {
          d.Length = max_length;
          Normalise(d);
        });
      } else if (d.Length == 0) {
        findings.Report(text, ", error cannot be fixed");
        unfixable = true;
      }
    } else if (d.Length != 0) {
      const std::string text = "Invalid field length for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] {
        d.Length = 0;
        Normalise(d);
      });
    }
    struct TValueText {
      const char* word;
      std::string* text;
    };
    for (TValueText v : {TValueText{"default", &d.Default}, TValueText{"minimum", &d.Minimum},
                         TValueText{"maximum", &d.Maximum}}) {
      if (IsValidFieldValueText(*v.text, d.DataType)) continue;
      const std::string text = std::string("Invalid ") + v.word + " value for field " + d.FieldName +
                               " in table header";
      findings.Fix(text, [&] { v.text->clear(); });
    }
    if (d.Decimals != 0 && d.DataType != dtBCD) {
      const std::string text = "Invalid field decimals for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] {
        d.Decimals = 0;
        Normalise(d);
      });
    }
    if (d.Offset != offset) {
      const std::string text = "Invalid field offset for field " + d.FieldName + " in table header";
      if (offset > kMaxRecordLength) {
        // No record can reach this far: a wrapped 16-bit offset would only
        // hide the fault.
        findings.Report(text, ", error cannot be fixed");
        unfixable = true;
      } else {
        findings.Fix(text, [&] { d.Offset = static_cast<std::uint16_t>(offset); });
      }
    }
    if (d.FieldNum != i + 1) {
      const std::string text = "Invalid field number for field " + d.FieldName + " in table header";
      findings.Fix(text, [&] { d.FieldNum = static_cast<std::uint16_t>(i + 1); });
    }
    offset += std::int64_t{d.DataSize} + 1;
  }

  // The checks below use the record length the definitions call for, in
  // verify mode too, so that they report what a repair would find (and never
  // divide by a damaged length).
  const std::int64_t record_length = RoundUp8(offset);
  // Definitions that need a record longer than any record can be cannot be
  // repaired here: the stored length stays, and the file is not measured
  // (or cut) against a length no record can have.
  const bool record_length_possible = record_length <= kMaxRecordLength;
  if (header_.RecordLength != record_length) {
    const std::string text = "Invalid physical record length in table header";
    if (record_length_possible) {
      findings.Fix(text, [&] { header_.RecordLength = static_cast<std::uint16_t>(record_length); });
    } else {
      findings.Report(text, ", error cannot be fixed");
      unfixable = true;
    }
  }
  const std::int64_t header_size = HeaderSize();
  std::int64_t size = GetSize();
  // Repair cuts the file to `size` at the end.
  bool cut_file = false;
  if (record_length_possible && size > header_size && (size - header_size) % record_length != 0) {
    const std::int64_t rest = (size - header_size) % record_length;
    const std::string text = "Physical records not aligned on even record size boundaries";
    findings.Fix(text, [&] {
      cut_file = true;
      size -= rest;
    });
  }
  std::int64_t records = size > header_size ? (size - header_size) / record_length : 0;
  if (record_length_possible && header_.NextEndingRecord != records + 1) {
    const std::string text = "Physical record count not correct";
    if (header_.NextEndingRecord >= 1 && header_.NextEndingRecord <= records) {
      // Whole records beyond the header's count: an append wrote them but
      // never reached its commit (the header), so they are no part of the
      // table and go.
      findings.Fix(
          text,
          [&] {
            records = header_.NextEndingRecord - 1;
            size = header_size + records * record_length;
            cut_file = true;
          },
          ", error fixed, uncommitted records removed");
    } else {
      findings.Fix(text, [&] { header_.NextEndingRecord = static_cast<std::int32_t>(records + 1); });
    }
  }
  if (record_length_possible && (header_.NextFreeRecord < 0 || header_.NextFreeRecord > records)) {
    const std::string text = "Invalid next free record pointer";
    findings.Fix(text, [&] { header_.NextFreeRecord = 0; });
  }
  // A live record count opening refuses: brought into the committed records
  // here, set to the live records by the table repair's record pass.
  const bool counted_later = log != nullptr && log->CountsLiveRecords();
  if (record_length_possible && !counted_later && (header_.RecordCount < 0 || header_.RecordCount > records)) {
    const std::string text = "Invalid total record count of " + std::to_string(header_.RecordCount) + " in table header";
    findings.Fix(text, [&] { header_.RecordCount = header_.RecordCount < 0 ? 0 : static_cast<std::int32_t>(records); });
  }
  std::uint16_t blob_fields = 0;
  for (const auto& d : field_definitions_) {
    if (d->DataType == dtBLOB) ++blob_fields;
  }
  if (header_.BlobFieldCount != blob_fields) {
    const std::string text = "Invalid BLOB field count in table header";
    findings.Fix(text, [&] { header_.BlobFieldCount = blob_fields; });
  }

  if (!verify_only && unfixable) {
    header_ = read_header;
    for (std::size_t i = 0; i < count; ++i) *field_definitions_[i] = read_definitions[i];
    return false;
  }
  if (cut_file) WriteArea(size, nullptr, 0);
  if (!verify_only) {
    header_.VersionNum = kTableVersion;
    header_.NextFreeRecord = 0;
    header_.IsDirty = true;
    fields_are_dirty_ = true;
  }
  return findings.Clean();
}

}  // namespace vedrix
