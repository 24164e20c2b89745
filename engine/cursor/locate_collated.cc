// Locate's record test and its index path where the collation makes the key
// range of the sought values inexact.
//
// Under a locale other than 0 the index orders texts by the case-sensitive
// collator, while Locate compares the way its options say: a prefix of so
// many characters, or case and accents ignored ("Größe" equals "GRÖSSE").
// Records equal under those rules need not stand together in the index:
// 'Ba' matches "Bar", and "bär" sorts between "Ba" and "Bar". They do stand
// within the run of keys whose first field's primary weights (accents and
// case ignored) begin with those of the sought text. Locate walks that run
// from its first key and tests each record as the scan would, so both paths
// find the same records.
#include <algorithm>
#include <cstring>

#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_locate.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/casing.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

bool IsNarrowString(const TFieldDefinition& field) {
  return field.DataType == dtSTRING && field.SubType != stWIDE;
}

std::string_view TextAt(const std::uint8_t* at, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(at);
  return std::string_view(text, strnlen(text, size));
}

}  // namespace

std::function<bool(const std::uint8_t*)> TCursorLocate::Matcher(
    std::uint16_t NumberOfFields, const std::uint16_t* Fields, const std::uint8_t* RecordBuffer,
    bool IsCaseInsensitive, std::uint16_t LastPartialLength) {
  // The fields to compare and the values sought.
  struct TSought {
    const TFieldDefinition* Field;
    std::vector<std::uint8_t> Value;  // flag byte and value
    std::int32_t PartialLength;
  };
  std::vector<TSought> sought;
  const std::int32_t record_length = c_.FDataTable->Headers().RecordSize();
  for (std::uint16_t i = 0; i < NumberOfFields; ++i) {
    const TFieldDefinition* field = c_.FDataTable->Headers().GetFieldDefinitionByNumber(Fields[i]);
    if (field == nullptr) c_.RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(Fields[i])});
    const std::int32_t size = field->DataType == dtBLOB ? 8 : field->DataSize;
    if (field->Offset < kRecordPrefixSize || field->Offset + 1 + size > record_length) {
      c_.RaiseError(VEDRIX_FILECORRUPT);
    }
    const std::uint8_t* at = RecordBuffer + field->Offset;
    const bool last = i + 1 == NumberOfFields;
    sought.push_back({field, std::vector<std::uint8_t>(at, at + 1 + size),
                      last && IsNarrowString(*field) ? LastPartialLength : 0});
  }
  const std::int32_t locale = c_.layout_.LocaleID();
  return [sought = std::move(sought), locale, IsCaseInsensitive](const std::uint8_t* record) {
    for (const TSought& s : sought) {
      const std::uint8_t* at = record + s.Field->Offset;
      const bool has = at[0] != 0;
      const bool wanted = s.Value[0] != 0;
      if (has != wanted) return false;
      if (!has) continue;
      const std::size_t size = s.Value.size() - 1;
      if (IsNarrowString(*s.Field)) {
        const std::string_view left = TextAt(at + 1, size);
        const std::string_view right = TextAt(s.Value.data() + 1, size);
        if (s.PartialLength > 0) {
          if (left.size() < std::min<std::size_t>(right.size(), static_cast<std::size_t>(s.PartialLength))) return false;
          if (CompareLocaleStrings(locale, left, right, IsCaseInsensitive, s.PartialLength) != 0) return false;
        } else if (CompareLocaleStrings(locale, left, right, IsCaseInsensitive) != 0) {
          return false;
        }
      } else if (std::memcmp(at + 1, s.Value.data() + 1, size) != 0) {
        return false;
      }
    }
    return true;
  };
}

TCursorLocate::TKeyRange TCursorLocate::KeyRangeOf(
    std::uint8_t IndexPos, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
    const std::uint8_t* RecordBuffer, bool IsCaseInsensitive, std::uint16_t LastPartialLength) {
  if (c_.layout_.LocaleID() == 0) return TKeyRange::Exact;
  // A text compared by prefix or without case under the locale's collation.
  const auto inexact = [&](std::uint16_t i) {
    const TFieldDefinition* field = c_.FDataTable->Headers().GetFieldDefinitionByNumber(Fields[i]);
    const bool partial = i + 1 == NumberOfFields && LastPartialLength > 0;
    return field != nullptr && IsNarrowString(*field) && (IsCaseInsensitive || partial);
  };
  bool any = false;
  for (std::uint16_t i = 0; i < NumberOfFields; ++i) any = any || inexact(i);
  if (!any) return TKeyRange::Exact;
  // The run of keys is found by the first field only; it must be such a
  // text, given, in ascending order, and the walk must not meet the range.
  const TIndexDefinition& definition = c_.GetIndexDefinition(IndexPos);
  const TFieldDefinition* first = c_.FDataTable->Headers().GetFieldDefinitionByNumber(Fields[0]);
  if (!inexact(0) || definition.KeyDescendingFields[0] || c_.RangeInEffect() || first == nullptr ||
      RecordBuffer[first->Offset] == 0) {
    return TKeyRange::None;
  }
  return TKeyRange::AroundFirstField;
}

bool TCursorLocate::AroundKeyRange(std::uint8_t IndexPos, std::uint16_t NumberOfFields,
                                            const std::uint16_t* Fields, const std::uint8_t* RecordBuffer,
                                            bool IsCaseInsensitive, std::uint16_t LastPartialLength,
                                            std::uint8_t* NewRecordBuffer) {
  const auto matches = Matcher(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength);
  const TFieldDefinition& first = *c_.FDataTable->Headers().GetFieldDefinitionByNumber(Fields[0]);
  std::string prefix(TextAt(RecordBuffer + first.Offset + 1, static_cast<std::size_t>(first.DataSize)));
  if (NumberOfFields == 1 && LastPartialLength > 0 && prefix.size() > LastPartialLength) {
    prefix.resize(LastPartialLength);
  }
  const std::string bound = LocalePrimaryPrefixBound(c_.layout_.LocaleID(), prefix);

  TIndexTree tree(*c_.FDataTable, IndexPos, &c_);
  TFilteredWalk walk(&tree);
  if (c_.filters_.InEffect()) walk.SetFilterBitmap(&c_.filters_.Result());
  // The first key of the run: the prefix in lower case sorts at or before
  // every text of its primary weights (lower case comes first at the case
  // level, and accents are ignored), the later fields filled low.
  std::vector<std::uint8_t> key(static_cast<std::size_t>(tree.KeySize()), 0);
  c_.GetIndexKeyValues(IndexPos, RecordBuffer, key.data());
  const std::size_t text_room = static_cast<std::size_t>(GetFieldKeySize(first));
  std::string lowest = prefix;
  LocaleLowerCase(c_.layout_.LocaleID(), lowest);
  std::fill(key.begin() + 1, key.begin() + 1 + static_cast<std::ptrdiff_t>(text_room), 0);
  std::memcpy(key.data() + 1, lowest.data(), std::min(lowest.size(), text_room - 1));
  TCursorRange::FillRangeKey(tree, key, 1, false);

  std::vector<std::uint8_t> stored(c_.layout_.RecordSize(), 0);
  bool on_key = walk.FindKeyPosition(key.data(), true);
  on_key = on_key || (tree.HasPosition() && !tree.EOF_());
  while (on_key && tree.HasPosition() && !tree.EOF_()) {
    const std::uint8_t* at = tree.GetCurrentKey();
    if (at == nullptr) break;
    if (at[0] != 0 && LocalePrimarySortKey(c_.layout_.LocaleID(), TextAt(at + 1, text_room)) > bound) break;
    const std::int32_t record = tree.CurrentRecordNumber();
    if (c_.ReadRecordInto(record, TReadDirection::None, stored.data()) &&
        TRecordLayout::GetRecordStatus(stored.data()) != kRecordDeleted && matches(stored.data())) {
      if (!c_.position_.SetToLocatedRecord(record, stored.data())) return false;
      if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, c_.position_.Record().data(), c_.layout_.RecordSize());
      return true;
    }
    on_key = walk.MoveBy(1);
  }
  return false;
}

}  // namespace vedrix
