// Checks and normalisation of new table structures (create and alter).
#include "engine/cursor/table_definitions.h"

#include <algorithm>
#include <vector>

#include "engine/core/index_page.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/text/locales.h"
#include "platform/ansi_text.h"
#include "engine/lib/engine_base.h"

namespace vedrix {

namespace {

// Bytes are compared unsigned, so codes 128 to 254 pass while 255, digits and blanks do not.
// Callers test for an empty name before passing name[0].
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// The data types a field may have.
bool IsKnownDataType(TEngineDataType type) {
  // The range test leans on the order of the enumerators: a type placed between dtSTRING and
  // dtWORD is accepted here without further change.
  return (type >= dtSTRING && type <= dtWORD) || type == dtVARBYTES || type == dtLARGEINT;
}

bool HasLength(TEngineDataType type) {
  return type == dtSTRING || type == dtBYTES || type == dtVARBYTES;
}

// Returns the first match as a pointer into the caller's array, so it is good only while that
// array stays in place.
const TFieldDefinition* FindFieldByNumber(std::span<const TFieldDefinition> fields,
                                          std::uint16_t number) {
  for (const TFieldDefinition& f : fields) {
    if (f.FieldNum == number) return &f;
  }
  return nullptr;
}

// The size a key field contributes (flag byte included); 0 when the number
// names no field.
std::int32_t ComponentSize(std::span<const TFieldDefinition> fields, std::uint16_t number,
                           const TFieldDefinition** field) {
  *field = nullptr;
  // For the two pseudo fields the constant is the whole size and *field stays null, which is how
  // KeyComponentSize knows to skip the data type tests.
  if (number == kKeyFieldRecordID) return kRecordIDKeySize;
  if (number == kKeyFieldRecordHash) return kRecordHashKeySize;
  *field = FindFieldByNumber(fields, number);
  if (*field == nullptr) return 0;
  // With a GetFieldKeySize of 20 the component is 21. The added byte also keeps a found field of
  // key size 0 apart from the 0 that means "no such field".
  return GetFieldKeySize(**field) + 1;
}

std::string CutTo(const std::string& text, std::size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

// Text made up only of such characters gives an empty string. The unsigned casts matter: where
// char is signed, bytes from 128 up would compare as negative and be cut too. In " A B\t" begin
// stops at 1 and end at 4, leaving "A B" with its inner blank.
std::string TrimControl(const std::string& Text) {
  std::size_t begin = 0;
  std::size_t end = Text.size();
  while (begin < end && static_cast<unsigned char>(Text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(Text[end - 1]) < 33) --end;
  return Text.substr(begin, end - begin);
}

// Works on a copy of Extra and overwrites its table and database names, so callers fill in only
// the field or index name. Checks after a Raise rely on it not returning.
void TTableDefinitionChecker::Raise(TEngineErrorCode Code, const TErrorContext& Extra) const {
  TErrorContext context = Extra;
  context.TableName = table_name_;
  context.DatabaseName = database_name_;
  GetEngineBase().RaiseError(Code, context);
}

void TTableDefinitionChecker::ValidateTableParams(const TTableParams& Params,
                                                  std::span<TFieldDefinition> Fields,
                                                  std::uint8_t IndexCount,
                                                  TIndexSlots& Indexes) const {
  // The length is measured on the trimmed password, so one of blanks only counts as 0 and is
  // refused. Params is const: the password itself stays untrimmed.
  if (Params.Encrypted) {
    const std::size_t length = TrimControl(Params.Password).size();
    if (length < 1 || length > kMaxPasswordLength) Raise(VEDRIX_INVALIDPASSWORD);
  }
  // A LocaleID of 0 skips the lookup of installed locales.
  if (Params.LocaleID != 0 && !IsInstalledLocale(Params.LocaleID)) Raise(VEDRIX_CANNOTLOADLDDRV);
  if (Fields.empty() || Fields.size() > static_cast<std::size_t>(kMaxFieldCount)) {
    Raise(VEDRIX_FLDLIMIT);
  }
  if (Params.IndexPageSize < kMinIndexPageSize || Params.IndexPageSize > kMaxIndexPageSize) {
    Raise(VEDRIX_INDEXLIMIT);
  }
  if (IndexCount > kMaxSecondaryIndexes) Raise(VEDRIX_INDEXLIMIT);
  if (Params.BlobBlockSize < kMinTableBlobBlockSize || Params.BlobBlockSize > kMaxTableBlobBlockSize) {
    Raise(VEDRIX_BLOBLIMIT);
  }
  // The fields go first because the index checks look key fields up by number and take their sizes
  // and types from the normalised definitions.
  ValidateFieldDefinitions(Fields, true, false);
  ValidateIndexDefinitions(Fields, IndexCount, Indexes, Params.IndexPageSize);
}

// Fields are normalised one by one, so a raise leaves the earlier ones already changed, the faulty
// one perhaps in part, and the later ones as they came.
void TTableDefinitionChecker::ValidateFieldDefinitions(std::span<TFieldDefinition> Fields,
                                                       bool AssignOffsets,
                                                       bool AllowExpressions) const {
  // Offsets are counted wide: a structure too long for a record is refused
  // by the data file when the record length is computed (9477).
  std::int64_t offset = kRecordPrefixSize;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    TFieldDefinition& field = Fields[i];
    field.FieldName = CutTo(TrimControl(field.FieldName), kMaxFieldNameLength);
    const std::string& name = field.FieldName;
    // The empty test must stay ahead of name[0]. The two refused names are those of the pseudo
    // fields.
    bool name_ok = !name.empty() && !AnsiSameText(name, "RecordID") &&
                   !AnsiSameText(name, "RecordHash") &&
                   IsNameStart(static_cast<unsigned char>(name[0]));
    // Later fields are not normalised yet, so their names are trimmed and cut here for the
    // comparison. "Name" and "Name " therefore clash, as do long names that differ only past
    // kMaxFieldNameLength.
    for (std::size_t j = 0; name_ok && j < Fields.size(); ++j) {
      if (j != i && AnsiSameText(CutTo(TrimControl(Fields[j].FieldName), kMaxFieldNameLength),
                                 name)) {
        name_ok = false;
      }
    }
    if (!name_ok) Raise(VEDRIX_INVALIDFIELDNAME, {.FieldName = name});

    // Fields numbered as the pseudo fields are left out of the search for duplicates.
    if (field.FieldNum != kRecordIDFieldNum && field.FieldNum != kRecordHashFieldNum) {
      for (std::size_t j = 0; j < Fields.size(); ++j) {
        if (j != i && Fields[j].FieldNum == field.FieldNum) {
          Raise(VEDRIX_INVALIDFLDTYPE, {.FieldName = name});
        }
      }
    }
    // Type 0 is refused, and so is any code outside the engine's types: a
    // field of an unknown type would have no size and no conversions.
    if (!IsKnownDataType(field.DataType)) Raise(VEDRIX_INVALIDFLDTYPE, {.FieldName = name});
    if (HasLength(field.DataType)) {
      // A length of 300 passes for an ordinary string but is refused once SubType is stWIDE.
      const std::uint16_t limit = field.SubType == stWIDE ? kMaxWideFieldLength : kMaxFieldLength;
      if (field.Length < 1 || field.Length > limit) {
        Raise(VEDRIX_INVALIDFLDTYPE, {.FieldName = name});
      }
    } else {
      field.Length = 0;
    }
    for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum}) {
      if (!IsValidFieldValueText(*text, field.DataType)) {
        Raise(VEDRIX_INVALIDVCHKSTRUCT, {.FieldName = name});
      }
    }
    if (field.Compression != 0 &&
        (field.DataType != dtBLOB || field.Compression > kMaxBlobCompression)) {
      Raise(VEDRIX_INVALIDFLDTYPE, {.FieldName = name});
    }
    if (field.ExpressionField && !AllowExpressions) {
      Raise(VEDRIX_INVALIDFLDTYPE, {.FieldName = name});
    }
    if (field.DataType != dtBCD) field.Decimals = 0;
    // The sizes are computed only after Length and Decimals have been settled, and before DataSize
    // is added to the running offset below.
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    if (!field.ExpressionField) {
      // A first field at 25 with a DataSize of 4 puts the next at 30, one byte going to each
      // stored field besides its data. The clamp keeps an overlong structure from wrapping round
      // in 16 bits. Computed fields take no room and keep the Offset they came with.
      if (AssignOffsets) field.Offset = static_cast<std::uint16_t>(std::min<std::int64_t>(offset, 0xFFFF));
      offset += field.DataSize + 1;
    }
  }
}

// Walks the key list up to its first 0 and adds up the components. An empty list gives size 0 and
// count 0 without an error; whether that is allowed is up to the caller.
std::int32_t TTableDefinitionChecker::KeyComponentSize(std::span<const TFieldDefinition> Fields,
                                                       const TIndexDefinition& Index,
                                                       const std::string& IndexName,
                                                       bool TextIndex,
                                                       std::uint8_t& KeyFieldCount) const {
  std::int32_t size = 0;
  std::size_t walked = 0;
  while (walked < Index.KeyFields.size() && Index.KeyFields[walked] != 0) {
    const std::uint16_t number = Index.KeyFields[walked];
    const TFieldDefinition* field = nullptr;
    const std::int32_t component = ComponentSize(Fields, number, &field);
    const bool pseudo = number == kKeyFieldRecordID || number == kKeyFieldRecordHash;
    if (component == 0) {
      Raise(VEDRIX_INVALIDIDXDESC, {.FieldName = std::to_string(number), .IndexName = IndexName});
    }
    if (TextIndex && pseudo) {
      Raise(VEDRIX_SEARCHCOLREQD, {.FieldName = std::to_string(number), .IndexName = IndexName});
    }
    if (field != nullptr) {
      const bool text_field =
          field->DataType == dtSTRING || (field->DataType == dtBLOB && field->SubType == stMEMO);
      // The full-text index takes only strings and memo BLOBs, while an ordinary index refuses
      // BLOBs of any kind, memos included.
      if (TextIndex ? !text_field : field->DataType == dtBLOB) {
        Raise(VEDRIX_SEARCHCOLREQD, {.FieldName = field->FieldName, .IndexName = IndexName});
      }
    }
    size += component;
    ++walked;
  }
  // Nothing may follow the end of the list.
  for (std::size_t i = walked; i < Index.KeyFields.size(); ++i) {
    // A list of 3, 0, 5 stops the walk at 1 and is refused for the 5, which would otherwise be
    // silently left out of the key.
    if (Index.KeyFields[i] != 0) {
      Raise(VEDRIX_INVALIDIDXDESC, {.FieldName = "0", .IndexName = IndexName});
    }
  }
  KeyFieldCount = static_cast<std::uint8_t>(walked);
  return size;
}

// Expects fields that are already normalised. Slots between IndexCount and the full-text slot are
// neither checked nor changed.
void TTableDefinitionChecker::ValidateIndexDefinitions(std::span<const TFieldDefinition> Fields,
                                                       std::uint8_t IndexCount,
                                                       TIndexSlots& Indexes,
                                                       std::int32_t IndexPageSize) const {
  // The key's fields may fill a third of a page's entry room.
  const std::int32_t page_limit = LongestKeyForPage(IndexPageSize);
  // ValidateTableParams refuses a larger count; the clamp keeps the walk within the secondary
  // slots when this method is called directly.
  const std::uint8_t last = std::min(IndexCount, kMaxSecondaryIndexes);
  for (std::uint8_t slot = 0; slot <= last; ++slot) {
    TIndexDefinition& index = Indexes[slot];
    std::string error_name;
    if (slot == 0) {
      index.IndexName.clear();
      index.KeyUnique = true;
      if (index.KeyFields[0] == 0) {
        // The whole slot is replaced and the size checks below are skipped, so the KeyFieldCount
        // and KeySize that AutoPrimary brings are the ones that stand.
        index = TIndexDefinition::AutoPrimary();
        continue;
      }
      error_name = kPrimaryIndexErrorName;
    } else {
      index.IndexName = CutTo(TrimControl(index.IndexName), kMaxIndexNameLength);
      if (index.IndexName.empty() || !IsNameStart(static_cast<unsigned char>(index.IndexName[0]))) {
        Raise(VEDRIX_INVALIDINDEXNAME, {.IndexName = index.IndexName});
      }
      // Names in later slots are still raw, hence the trim and cut before comparing. Slot 0 is
      // left out, its name having been cleared.
      for (std::uint8_t other = 1; other <= last; ++other) {
        if (other != slot &&
            AnsiSameText(CutTo(TrimControl(Indexes[other].IndexName), kMaxIndexNameLength),
                         index.IndexName)) {
          Raise(VEDRIX_INDEXEXISTS, {.IndexName = index.IndexName});
        }
      }
      error_name = index.IndexName;
    }
    std::uint8_t field_count = 0;
    const std::int32_t size = KeyComponentSize(Fields, index, error_name, false, field_count);
    // The stored key of a non-unique index carries the RecordID as well;
    // it must fit the key buffers too.
    const std::int32_t stored = size + (index.KeyUnique ? 0 : 4);
    // A size of 0 means a secondary index without key fields. The page limit is held against the
    // fields alone, the buffer limit against the stored key: a non-unique key of 21 bytes is
    // stored as 25.
    if (size == 0 || stored > kMaxIndexKeySize || size > page_limit) {
      Raise(VEDRIX_INVALIDKEY, {.IndexName = error_name});
    }
    index.KeyFieldCount = field_count;
    index.KeySize = static_cast<std::uint16_t>(stored);
  }
  // Whatever the caller put in these members of the slot is overwritten; the key fields are kept
  // and checked.
  TIndexDefinition& text = Indexes[kTextIndexSlot];
  text.IndexName = kTextIndexName;
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kCompressFull;
  text.NoKeyStatistics = true;
  std::uint8_t text_fields = 0;
  // The returned size is dropped because KeySize is fixed for this index, so an empty field list
  // is accepted here.
  KeyComponentSize(Fields, text, kTextIndexName, true, text_fields);
  text.KeyFieldCount = text_fields;
}

std::int32_t GetMaxPageSize(std::span<const TFieldDefinition> Fields, const TIndexSlots& Indexes,
                            std::uint8_t IndexCount) {
  // The sizes are recomputed on a copy, so definitions that have not been through the checker can
  // be measured and the caller's array stays unchanged.
  std::vector<TFieldDefinition> fields(Fields.begin(), Fields.end());
  for (TFieldDefinition& f : fields) SetFieldDataSize(f);
  std::int32_t longest = 0;
  const std::uint8_t last = std::min(IndexCount, kMaxSecondaryIndexes);
  for (std::uint8_t slot = 0; slot <= last; ++slot) {
    const TIndexDefinition& index =
        (slot == 0 && Indexes[0].KeyFields[0] == 0) ? TIndexDefinition::AutoPrimary() : Indexes[slot];
    std::int32_t size = 0;
    for (std::uint16_t number : index.KeyFields) {
      if (number == 0) break;
      const TFieldDefinition* field = nullptr;
      const std::int32_t component = ComponentSize(fields, number, &field);
      if (component == 0) {
        GetEngineBase().RaiseError(
            VEDRIX_INVALIDIDXDESC,
            {.FieldName = std::to_string(number),
             .IndexName = slot == 0 ? std::string(kPrimaryIndexErrorName) : index.IndexName});
      }
      size += component;
    }
    // Slot 0 is exempt whatever its KeyUnique says, since the checker forces the primary index to
    // be unique.
    if (slot != 0 && !index.KeyUnique) size += 4;
    longest = std::max(longest, size);
  }
  // A unique key of 256 bytes still gets 4096; the same fields in a non-unique index come to 260
  // and need 8192.
  if (longest <= 256) return 4096;
  if (longest <= 512) return 8192;
  return 16384;
}

}  // namespace vedrix
