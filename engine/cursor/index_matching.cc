/*
 * Compares index definitions field by field and picks the first slot whose definition serves a
 * given field list. FindIndexForFields packs the searched fields into a temporary definition and
 * passes it as First, with partial matching on, for slot after slot. Argument order matters,
 * because IndexDefinitionsMatch walks First's fields and stops at its first zero.
 */
#include "engine/cursor/index_matching.h"

#include <algorithm>

#include "engine/core/index_file.h"

namespace vedrix {

bool IndexDefinitionsMatch(TTableDefinition* Table, const TIndexDefinition& First, const TIndexDefinition& Second,
                           bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  const TIndexDefinition& a = First;
  const TIndexDefinition& b = Second;
  if (!PartialFieldsMatch && a.KeyFieldCount != b.KeyFieldCount) return false;
  if (DescendingFieldsMatch && a.KeyDescending != b.KeyDescending) return false;
  bool has_string = false;
  for (std::size_t i = 0; i < a.KeyFields.size() && a.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = a.KeyFields[i];
    // Without a table no string field is found, so a difference in case sensitivity is then
    // ignored.
    if (number == kKeyFieldRecordID || number == kKeyFieldRecordHash || Table == nullptr) continue;
    const TFieldDefinition* field = Table->FieldDefinitionByNumber(number);
    if (field != nullptr && field->DataType == dtSTRING) has_string = true;
  }
  if (has_string && a.KeyCaseInsensitive != b.KeyCaseInsensitive) return false;
  for (std::size_t i = 0; i < a.KeyFields.size() && a.KeyFields[i] != 0; ++i) {
    // With partial matching, First 3,5 passes against Second 3,5,7; swapped, it fails at the third
    // field, where 7 meets 0.
    if (b.KeyFields[i] != a.KeyFields[i]) return false;
    if (DescendingFieldsMatch && b.KeyDescendingFields[i] != a.KeyDescendingFields[i]) return false;
  }
  return true;
}

bool FindIndexForFields(TTableDefinition* Table, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                        bool IsCaseInsensitive, bool MatchDescending, std::uint8_t& AvailableIndexPos) {
  if (Table == nullptr || NumberOfFields == 0) return false;
  TIndexDefinition wanted;
  const std::size_t count = std::min<std::size_t>(NumberOfFields, kMaxKeyFields);
  for (std::size_t i = 0; i < count; ++i) wanted.KeyFields[i] = Fields[i];
  wanted.KeyFieldCount = static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
  wanted.KeyCaseInsensitive = IsCaseInsensitive;
  // The bound is inclusive because slot 0 counts too: an IndexCount of 2 tries slots 0, 1 and 2.
  for (std::uint8_t pos = 0; pos <= Table->IndexCount(); ++pos) {
    if (IndexDefinitionsMatch(Table, wanted, Table->IndexDefinition(pos), true, MatchDescending)) {
      AvailableIndexPos = pos;
      return true;
    }
  }
  return false;
}

}  // namespace vedrix
