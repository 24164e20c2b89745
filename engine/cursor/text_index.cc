// The word keys of the full-text index (see text_index.h): which keys a
// record gives, the full-text step of record changes, and the maintenance
// operations.
#include "engine/cursor/text_index.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/blob_file.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_services.h"
#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/blob_chains.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/casing.h"
#include "platform/cp1252.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// The text of a string field's value (not null): up to its terminator, a
// wide string converted from its UTF-16LE code units.
std::string StringText(const TFieldDefinition& field, const std::uint8_t* value) {
  // The two branches measure the value differently: a wide string ends at a zero unit of two
  // bytes, a plain one at its first zero byte.
  if (field.SubType == stWIDE) {
    std::u16string units;
    for (std::int32_t i = 0; i + 1 < field.DataSize; i += 2) {
      const auto unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return Utf16ToCp1252(units);
  }
  const auto* text = reinterpret_cast<const char*>(value);
  // The length is bounded by DataSize, because a value that fills its field may have no terminator
  // inside it.
  return std::string(text, ::strnlen(text, field.DataSize));
}

// Sorts keys in index order and drops repeats (two words the list keeps
// apart may still give keys that compare equal under the collation).
void SortUnique(std::vector<TTextWordKey>& keys, const TIndexTree& tree) {
  // The sort has to come first, as std::unique drops only neighbours. Equal keys also arise from
  // the cut to 61 bytes: two longer words that agree in their first 61 give the same key.
  std::sort(keys.begin(), keys.end(),
            [&](const TTextWordKey& a, const TTextWordKey& b) { return tree.CompareKeys(a.data(), b.data()) < 0; });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [&](const TTextWordKey& a, const TTextWordKey& b) {
                           return tree.CompareKeys(a.data(), b.data()) == 0;
                         }),
             keys.end());
}

// Gives back the table read lock that page and block reads took, when the
// reads are done (nothing while a change holds the write lock).
class TReadUnlock {
 public:
  explicit TReadUnlock(TDataTable& table) : table_(table) {}
  // A copy would give the same read back a second time, so copying is ruled out.
  TReadUnlock(const TReadUnlock&) = delete;
  TReadUnlock& operator=(const TReadUnlock&) = delete;
  ~TReadUnlock() {
    // An exception leaving a destructor would end the process, so a failure to unlock is swallowed
    // here.
    try {
      table_.Locks().EndTableRead();
    } catch (const std::exception&) {
    }
  }

 private:
  TDataTable& table_;
};

}  // namespace

// For the word cat in field 5, byte 0 is 1, bytes 1 and 2 are 0 and 5, bytes 3 to 5 are CAT, bytes
// 6 to 63 stay zero and the record's ID fills the last four. The cut is made before upper-casing
// and the copy takes the length after it, so casing must not lengthen the word.
TTextWordKey BuildTextWordKey(std::int32_t LocaleID, std::uint16_t FieldNum, std::string_view Word,
                              std::int32_t RecordID) {
  TTextWordKey key(kTextKeySize, 0);
  key[0] = 1;
  WordToKey(FieldNum, key.data() + kTextKeyFieldOffset);
  std::string word(Word.substr(0, kTextKeyWordSize));
  LocaleUpperCase(LocaleID, word);
  std::memcpy(key.data() + kTextKeyWordOffset, word.data(), word.size());
  IntegerToKey(RecordID, key.data() + kTextKeyRecordIDOffset);
  return key;
}

// ---------------------------------------------------------------------------
// TTextIndex

TTextIndex::TTextIndex(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

bool TTextIndex::HasFields() const {
  const TIndexDefinition& d = cursor_.FDataTable->Headers().GetIndexDefinition(kTextIndexSlot);
  return d.KeyFieldCount > 0 && d.KeyFields[0] != 0;
}

bool TTextIndex::FieldHasTextIndex(std::uint16_t FieldNum) const {
  const TIndexDefinition& d = cursor_.FDataTable->Headers().GetIndexDefinition(kTextIndexSlot);
  // The list of key fields ends at its count or at the first zero number, whichever comes first.
  // The cap at kMaxKeyFields keeps a larger stored count from reading past the array.
  for (std::size_t i = 0; i < std::min<std::size_t>(d.KeyFieldCount, kMaxKeyFields) && d.KeyFields[i] != 0; ++i) {
    if (d.KeyFields[i] == FieldNum) return true;
  }
  return false;
}

void TTextIndex::FieldWords(const std::string& FieldName, std::string_view Value, TLocaleStringList& Words,
                            bool Occurrences) {
  std::string filtered;
  // The filter's output replaces the value only when it reports a change; otherwise the original
  // text is split.
  const bool changed = cursor_.DataSession().Services().TextIndexFilter(cursor_.ProperTableName(), FieldName, Value, filtered);
  TFullText full_text(cursor_);
  full_text.BuildWordList(FieldName, false, Occurrences, Words, changed ? std::string_view(filtered) : Value);
  // Runs from the end because a deletion shifts the words behind it, and those have been tested
  // already.
  for (std::int32_t i = Words.Count() - 1; i >= 0; --i) {
    if (full_text.IsStopWord(Words.Strings(i))) Words.Delete(i);
  }
}

std::vector<TTextWordKey> TTextIndex::RecordKeys(const std::uint8_t* RecordBuffer, const std::uint8_t* Other) {
  std::vector<TTextWordKey> keys;
  if (!HasFields()) return keys;
  TDataTable& table = *cursor_.FDataTable;
  // Declared ahead of the reads, so the lock they take is given back on the early ways out too,
  // including an exception from a damaged chain.
  const TReadUnlock unlock(table);
  const std::int32_t locale = table.Headers().LocaleID();
  const std::int32_t record_id = TRecordLayout::GetRecordID(RecordBuffer);
  const TIndexDefinition& d = table.Headers().GetIndexDefinition(kTextIndexSlot);
  TLocaleStringList words;
  for (std::size_t i = 0; i < std::min<std::size_t>(d.KeyFieldCount, kMaxKeyFields) && d.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* field = table.Headers().GetFieldDefinitionByNumber(d.KeyFields[i]);
    // The first byte of a stored field is its null flag, with 0 for null. Such a field gives no
    // words.
    if (field == nullptr || RecordBuffer[field->Offset] == 0) continue;
    // The flag is compared along with the value: a string of DataSize 20 compares 21 bytes. For a
    // BLOB it is the entry in the record that is compared, not the text it refers to.
    const std::size_t stored_size = 1u + (field->DataType == dtBLOB ? kBlobFieldSize : field->DataSize);
    if (Other != nullptr && std::memcmp(RecordBuffer + field->Offset, Other + field->Offset, stored_size) == 0) {
      continue;
    }
    std::string text;
    if (field->DataType == dtBLOB) {
      text = TBlobChains(cursor_).Value(RecordBuffer, *field);
    } else if (field->DataType == dtSTRING) {
      text = StringText(*field, RecordBuffer + field->Offset + 1);
    } else {
      continue;
    }
    FieldWords(field->FieldName, text, words);
    // While the structure is altered the keys carry the field's position.
    const std::uint16_t number = cursor_.FAlteringStructure ? field->FieldPos : field->FieldNum;
    for (const std::string& word : words.Texts()) keys.push_back(BuildTextWordKey(locale, number, word, record_id));
  }
  TIndexTree tree(table, kTextIndexSlot, &cursor_);
  // The keys of all fields are sorted together. The same word in two fields stays as two keys,
  // because the field number is part of the key.
  SortUnique(keys, tree);
  return keys;
}

void TTextIndex::AddRecordKeys(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
  const std::vector<TTextWordKey> keys = RecordKeys(RecordBuffer);
  TIndexTree tree(*cursor_.FDataTable, kTextIndexSlot, &cursor_);
  std::size_t added = 0;
  try {
    // The counter stands at the key being added, so on a failure it equals the number already in
    // the index. If the fourth of five keys fails, it is 3 and the undo removes keys 2, 1 and 0.
    for (; added < keys.size(); ++added) tree.AddIndexKey(keys[added].data(), RecordNumber);
  } catch (...) {
    while (added > 0) {
      --added;
      // A failing removal is passed over, so the remaining keys are still tried and the caller
      // gets the error that stopped the adding.
      try {
        tree.RemoveIndexKey(keys[added].data());
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

// The keys are worked out anew from the record, so this needs the image that was indexed, with its
// BLOB text still readable. Once the text has changed or is gone, the old words can no longer be
// found this way.
void TTextIndex::RemoveRecordKeys(const std::uint8_t* RecordBuffer) {
  const std::vector<TTextWordKey> keys = RecordKeys(RecordBuffer);
  TIndexTree tree(*cursor_.FDataTable, kTextIndexSlot, &cursor_);
  for (const TTextWordKey& key : keys) {
    try {
      tree.RemoveIndexKey(key.data());
    } catch (const EVEDRIXEngineError& e) {
      // A key the index lacks is no key to remove.
      if (e.ErrorCode() != VEDRIX_INDEXCORRUPT) throw;
    }
  }
}

bool TTextIndex::VerifyRecordKeys(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
  const std::vector<TTextWordKey> keys = RecordKeys(RecordBuffer);
  // RecordKeys has given back its own read lock by now; this one covers the lookups in the tree.
  const TReadUnlock unlock(*cursor_.FDataTable);
  TIndexTree tree(*cursor_.FDataTable, kTextIndexSlot, &cursor_);
  for (const TTextWordKey& key : keys) {
    // Looks from the record to the index, so surplus keys that the record does not produce go
    // unnoticed. A record without words passes.
    if (!tree.KeyPointsToRecord(key.data(), RecordNumber)) return false;
  }
  return true;
}

std::vector<std::pair<TTextWordKey, std::int32_t>> TTextIndex::AllKeys() {
  std::vector<std::pair<TTextWordKey, std::int32_t>> all;
  const TReadUnlock unlock(*cursor_.FDataTable);
  TIndexTree tree(*cursor_.FDataTable, kTextIndexSlot, &cursor_);
  if (!tree.MoveToFirst()) return all;
  do {
    const std::uint8_t* key = tree.GetCurrentKey();
    // The key's bytes are copied before the tree moves on, so the result does not depend on the
    // current position.
    all.emplace_back(TTextWordKey(key, key + kTextKeySize), tree.CurrentRecordNumber());
  } while (tree.MoveBy(1));
  return all;
}

void TTextIndex::Empty() {
  TIndexTree tree(*cursor_.FDataTable, kTextIndexSlot, &cursor_);
  // The whole list is collected before the first removal, so the walk through the tree is not
  // disturbed by the deletions. It holds all keys in memory at once.
  for (const auto& [key, number] : AllKeys()) tree.RemoveIndexKey(key.data());
}

void TTextIndex::Rebuild() {
  // The old keys have to go first, since adding one that is already present raises an error.
  Empty();
  if (!HasFields()) return;
  TDataTable& table = *cursor_.FDataTable;
  std::vector<std::uint8_t> record;
  // Physical record numbers start at 1 and include the slots of deleted records, which are skipped
  // below. The number becomes the tree entry's target, while the record's ID goes into the key
  // itself.
  for (std::int32_t number = 1; number <= table.Headers().PhysicalRecordsUsed(); ++number) {
    cursor_.ReadStoredRecord(number, record);
    if (TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) continue;
    AddRecordKeys(record.data(), number);
  }
}

}  // namespace vedrix
