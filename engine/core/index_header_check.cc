// TIndexFile::CheckHeader and TIndexFile::RepairHeader: the page count
// against the file's size and the free page pointer, then each slot from 0
// to IndexCount (name, primary definition, key field list with its key size
// and count, page pointers), then the full-text slot 31, and in repair mode
// the removal of unusable slots.
#include "engine/core/index_header_check.h"

#include <algorithm>
#include <string>

#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/index_file.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/index_key.h"
#include "engine/expr/sql_text.h"
#include "platform/string_utils.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

bool ValidNameStart(const std::string& name) {
  const std::string trimmed = AnsiUpperText(TrimBlanks(name));
  return !trimmed.empty() && IsIndexNameStart(static_cast<unsigned char>(trimmed[0]));
}

// Whether another secondary slot from 1 to IndexCount has the same name
// (the other's name trimmed, case-insensitive).
bool DuplicateName(const TIndexFile& file, std::uint8_t index_pos) {
  const std::string& name = file.GetIndexDefinition(index_pos).IndexName;
  for (std::uint8_t j = 1; j <= file.IndexCount(); ++j) {
    if (j != index_pos && SameNames(TrimBlanks(file.GetIndexDefinition(j).IndexName), name)) return true;
  }
  return false;
}

// The largest computed key size the page size allows.
std::int32_t MaxKeySize(const TIndexFile& file) {
  return std::min(kMaxIndexKeySize, (file.IndexPageSize() - kPageHeaderSize) / 3);
}

enum class TFieldFault { kNone, kUnknown, kBadType };

// One entry of a key field list: its key size (flag byte included) or why
// it cannot be keyed. The full-text slot takes string and memo fields
// only; the other slots any field but a BLOB, and the two pseudo-fields.
TFieldFault ClassifyKeyField(TDataFile& data_file, bool text_slot, std::uint16_t field_num,
                             std::int32_t& key_size, const TFieldDefinition*& field) {
  key_size = 0;
  field = nullptr;
  if (!text_slot && field_num == kKeyFieldRecordID) {
    key_size = kRecordIDKeySize;
    return TFieldFault::kNone;
  }
  if (!text_slot && field_num == kKeyFieldRecordHash) {
    key_size = kRecordHashKeySize;
    return TFieldFault::kNone;
  }
  if (field_num < 1 || field_num > data_file.FieldCount()) return TFieldFault::kUnknown;
  field = data_file.GetFieldDefinitionByPos(field_num);
  if (field == nullptr) return TFieldFault::kUnknown;
  if (text_slot) {
    const bool text = field->DataType == dtSTRING || (field->DataType == dtBLOB && field->SubType == stMEMO);
    return text ? TFieldFault::kNone : TFieldFault::kBadType;
  }
  // A BLOB field holds only a handle in the record: it cannot be keyed.
  if (field->DataType == dtBLOB) return TFieldFault::kUnknown;
  key_size = FieldKeySize(field->DataType, field->SubType, field->Length) + 1;
  return TFieldFault::kNone;
}

// Whether the list ends at position `pos` (0-based) holding 0: the next
// entry is 0 too, or this is the last position. A 0 with a non-zero entry
// behind it is a gap.
bool ListEndsAt(const TIndexDefinition& definition, std::size_t pos) {
  return pos + 1 >= kMaxKeyFields || definition.KeyFields[pos + 1] == 0;
}

// Removes the entry at `pos`; the later entries move one place forward.
void RemoveKeyField(TIndexDefinition& definition, std::size_t pos) {
  for (std::size_t i = pos; i + 1 < kMaxKeyFields; ++i) {
    definition.KeyFields[i] = definition.KeyFields[i + 1];
    definition.KeyDescendingFields[i] = definition.KeyDescendingFields[i + 1];
  }
  definition.KeyFields[kMaxKeyFields - 1] = 0;
  definition.KeyDescendingFields[kMaxKeyFields - 1] = false;
}

// The header counts pages the file does not hold (pages beyond its count
// are what a writer stopped before its header left behind; the next
// append writes over them).
bool PageCountBeyondFile(const TIndexHeader& header, std::int64_t pages_in_file) {
  return header.NextEndingPage < 1 || std::int64_t{header.NextEndingPage} - 1 > pages_in_file;
}

}  // namespace

// ---------------------------------------------------------------------------
// The strict check

void TIndexHeaderChecker::Check(TIndexFile& file) {
  auto fail = [&file]() { file.RaiseTableError(VEDRIX_HEADERCORRUPT); };
  const TIndexHeader& header = file.Header();
  if (PageCountBeyondFile(header, file.BlocksInFile())) fail();
  if (!file.IsValidPageNumber(header.NextFreePage)) fail();
  if (header.IndexCount > kMaxSecondaryIndexes) fail();

  TDataFile& data_file = file.DataFile();
  for (std::uint8_t i = 0; i <= header.IndexCount; ++i) {
    const TIndexDefinition& definition = file.GetIndexDefinition(i);
    if (i > 0) {
      if (!ValidNameStart(definition.IndexName)) fail();
      if (definition.IndexName.size() > kMaxIndexNameLength) fail();
      if (DuplicateName(file, i)) fail();
    } else if (!definition.IndexName.empty() || !definition.KeyUnique || definition.KeyFields[0] == 0) {
      fail();
    }
    if (definition.KeyFieldCount < 1 || definition.KeyFieldCount > kMaxKeyFields) fail();
    std::int32_t size = 0;
    std::int32_t walked = 0;
    for (std::size_t pos = 0; pos < kMaxKeyFields; ++pos) {
      const std::uint16_t field_num = definition.KeyFields[pos];
      if (field_num == 0) {
        if (ListEndsAt(definition, pos)) break;
        fail();
      }
      std::int32_t field_size = 0;
      const TFieldDefinition* field = nullptr;
      if (ClassifyKeyField(data_file, false, field_num, field_size, field) != TFieldFault::kNone) fail();
      size += field_size;
      ++walked;
    }
    if (size < 1 || size > MaxKeySize(file)) fail();
    // The pages of the slot are laid out by KeySize: it must be the size
    // its fields give, as the repair demands.
    if (definition.KeySize != size + (definition.KeyUnique ? 0 : kKeyRecordIDSize)) fail();
    if (definition.KeyFieldCount != walked) fail();
    if (!file.IsValidPageNumber(header.RootPages[i])) fail();
    if (!file.IsValidPageNumber(header.DataRootPages[i])) fail();
  }

  const TIndexDefinition& text = file.GetIndexDefinition(kTextIndexSlot);
  if (text.KeyFieldCount > kMaxKeyFields) fail();
  if (text.IndexName != kTextIndexName || text.KeySize != kTextIndexKeySize ||
      text.KeyCompressionType != kCompressFull || !text.NoKeyStatistics) {
    fail();
  }
  std::int32_t walked = 0;
  for (std::size_t pos = 0; pos < kMaxKeyFields; ++pos) {
    const std::uint16_t field_num = text.KeyFields[pos];
    if (field_num == 0) {
      if (ListEndsAt(text, pos)) break;
      fail();
    }
    std::int32_t field_size = 0;
    const TFieldDefinition* field = nullptr;
    if (ClassifyKeyField(data_file, true, field_num, field_size, field) != TFieldFault::kNone) fail();
    ++walked;
  }
  if (text.KeyFieldCount != walked) fail();
  if (!file.IsValidPageNumber(header.RootPages[kTextIndexSlot])) fail();
  if (!file.IsValidPageNumber(header.DataRootPages[kTextIndexSlot])) fail();
}

// ---------------------------------------------------------------------------
// Verify and repair

bool TIndexHeaderChecker::Repair(TIndexFile& file, THeaderRepairLog* log, bool verify_only) {
  THeaderFindings findings(log, verify_only);
  const std::string kFixed = ", error fixed";
  const std::string kFieldRemoved = ", error fixed and field removed from index";
  const std::string kIndexRemoved = ", error fixed and index removed";

  TIndexHeader& header = file.header_;
  const std::int64_t pages_in_file = file.BlocksInFile();
  if (PageCountBeyondFile(header, pages_in_file)) {
    findings.Fix("Physical index page count not correct",
                 [&] { header.NextEndingPage = static_cast<std::int32_t>(pages_in_file + 1); });
  }
  // Page numbers are measured against the pages the file holds, in verify
  // mode too.
  const std::int64_t pages =
      std::clamp<std::int64_t>(std::int64_t{header.NextEndingPage} - 1, 0, pages_in_file);
  const auto valid_page = [pages](std::int32_t number) { return number == 0 || (number >= 1 && number <= pages); };
  if (!valid_page(header.NextFreePage)) findings.Report("Invalid free index page pointer", kFixed);

  TDataFile& data_file = file.DataFile();
  const std::uint8_t index_count = std::min(header.IndexCount, kMaxSecondaryIndexes);

  // Walks a key field list: reports gaps and unusable entries (removing
  // them when repairing) and answers the computed key size and the
  // number of usable entries.
  auto walk_key_fields = [&](TIndexDefinition& definition, bool text_slot, std::int32_t& size,
                             std::int32_t& walked) {
    size = 0;
    walked = 0;
    std::size_t pos = 0;
    while (pos < kMaxKeyFields) {
      const std::uint16_t field_num = definition.KeyFields[pos];
      std::string text;
      if (field_num == 0) {
        if (ListEndsAt(definition, pos)) break;
        text = "Invalid field number 0 in index " + definition.IndexName;
      } else {
        std::int32_t field_size = 0;
        const TFieldDefinition* field = nullptr;
        switch (ClassifyKeyField(data_file, text_slot, field_num, field_size, field)) {
          case TFieldFault::kNone:
            size += field_size;
            ++walked;
            ++pos;
            continue;
          case TFieldFault::kUnknown:
            text = "Invalid field number " + std::to_string(field_num) + " in index " + definition.IndexName;
            break;
          case TFieldFault::kBadType:
            text = "Invalid field type " +
                   DataTypeToSQLText(field->DataType, field->SubType,
                                     FieldDataSize(field->DataType, field->SubType, field->Length),
                                     field->Decimals) +
                   " in index " + definition.IndexName;
            break;
        }
      }
      findings.Report(text, kFieldRemoved);
      if (verify_only) {
        ++pos;
      } else {
        RemoveKeyField(definition, pos);  // the same position is examined again
      }
    }
  };

  for (std::uint8_t i = 0; i <= index_count; ++i) {
    TIndexDefinition& definition = file.definitions_[i];
    if (!verify_only) definition.RemoveIndex = false;
    if (i > 0) {
      if (!ValidNameStart(definition.IndexName)) {
        findings.Report("Invalid index name for index " + definition.IndexName, kFixed);
        if (!verify_only) definition.IndexName = ("_" + definition.IndexName).substr(0, kMaxIndexNameLength);
      }
      if (definition.IndexName.size() > kMaxIndexNameLength) {
        findings.Report("Invalid index name (too long) for index " + definition.IndexName, kFixed);
        if (!verify_only) definition.IndexName.resize(kMaxIndexNameLength);
      }
      if (DuplicateName(file, i)) {
        findings.Report("Duplicate index name for index " + definition.IndexName, kFixed);
        if (!verify_only) definition.IndexName = ("_" + definition.IndexName).substr(0, kMaxIndexNameLength);
      }
    } else if (!definition.IndexName.empty() || !definition.KeyUnique || definition.KeyFields[0] == 0) {
      findings.Report("Invalid primary index definition", kFixed);
      if (!verify_only) {
        if (definition.KeyFields[0] == 0) {
          definition = TIndexDefinition::AutoPrimary();
        } else {
          definition.IndexName.clear();
          definition.KeyUnique = true;
        }
      }
    }

    std::int32_t size = 0;
    std::int32_t walked = 0;
    walk_key_fields(definition, false, size, walked);
    const std::string& name = definition.IndexName;
    if (size == 0 || size > MaxKeySize(file)) {
      findings.Report("Invalid key size of " + std::to_string(size) + " for index " + name, kIndexRemoved);
      if (!verify_only) definition.RemoveIndex = true;
    } else {
      const std::int32_t expected = size + (definition.KeyUnique ? 0 : kKeyRecordIDSize);
      if (definition.KeySize != expected) {
        findings.Report("Invalid key size of " + std::to_string(definition.KeySize) + " for index " + name, kFixed);
        if (!verify_only) definition.KeySize = static_cast<std::uint16_t>(expected);
      }
    }
    if (definition.KeyFieldCount != walked) {
      findings.Report("Invalid key field count of " + std::to_string(definition.KeyFieldCount) + " for index " + name,
              kFixed);
      if (!verify_only) definition.KeyFieldCount = static_cast<std::uint8_t>(walked);
    }
    if (!valid_page(header.RootPages[i])) {
      findings.Report("Invalid root page pointer for index " + name, kFixed);
    }
    if (!valid_page(header.DataRootPages[i])) {
      findings.Report("Invalid data root page pointer for index " + name, kFixed);
    }
  }

  TIndexDefinition& text = file.definitions_[kTextIndexSlot];
  if (text.IndexName != kTextIndexName || text.KeySize != kTextIndexKeySize ||
      text.KeyCompressionType != kCompressFull || !text.NoKeyStatistics) {
    findings.Report("Invalid index definition for index " + text.IndexName, kFixed);
    if (!verify_only) {
      text.IndexName = kTextIndexName;
      text.KeySize = kTextIndexKeySize;
      text.KeyCompressionType = kCompressFull;
      text.NoKeyStatistics = true;
    }
  }
  std::int32_t text_size = 0;
  std::int32_t text_walked = 0;
  walk_key_fields(text, true, text_size, text_walked);
  if (text.KeyFieldCount != text_walked) {
    findings.Report("Invalid key field count of " + std::to_string(text.KeyFieldCount) + " for index " + text.IndexName,
            kFixed);
    if (!verify_only) text.KeyFieldCount = static_cast<std::uint8_t>(text_walked);
  }
  if (!valid_page(header.RootPages[kTextIndexSlot])) {
    findings.Report("Invalid root page pointer for index " + text.IndexName, kFixed);
  }
  if (!valid_page(header.DataRootPages[kTextIndexSlot])) {
    findings.Report("Invalid data root page pointer for index " + text.IndexName, kFixed);
  }

  if (!verify_only) {
    for (int i = index_count; i >= 0; --i) {
      const auto pos = static_cast<std::uint8_t>(i);
      if (file.definitions_[pos].RemoveIndex) file.DeleteIndex(pos, true);
    }
    header.VersionNum = kIndexFileVersion;
    header.IsDirty = true;
    file.indexes_are_dirty_ = true;
  }
  return findings.Clean();
}

// ---------------------------------------------------------------------------
// TIndexFile entry points

void TIndexFile::CheckHeader() { TIndexHeaderChecker::Check(*this); }

bool TIndexFile::RepairHeader(THeaderRepairLog* log, bool verify_only) {
  return TIndexHeaderChecker::Repair(*this, log, verify_only);
}

}  // namespace vedrix
