// Decoders of the older table layouts (versions 0 to 5).
#include "engine/cursor/old_table_format.h"

#include <algorithm>

#include "engine/core/blob_file.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// Places of the old data header.
constexpr std::size_t kOldDescriptionOffset = 35;
// The description's length byte sits at 35 and its text slot takes 50 bytes, 36 to 85, so this
// flag is the next byte.
constexpr std::size_t kOldEncryptedOffset = 86;

// A short string of at most `max_length` characters at `src`; false when its
// length byte says more.
bool ReadOldText(const std::uint8_t* src, std::size_t max_length, std::string& text) {
  // The test comes before the copy, so a damaged length byte cannot pull bytes of the neighbouring
  // slot into the text. A length equal to max_length still passes.
  if (src[0] > max_length) return false;
  text.assign(reinterpret_cast<const char*>(src + 1), src[0]);
  return true;
}

// The type arrives as a raw byte from the file. DecodeOldFieldDefinition asks here before it
// computes sizes from it.
bool IsKnownDataType(TEngineDataType type) {
  switch (type) {
    case dtSTRING: case dtDATE: case dtBLOB: case dtBOOLEAN: case dtSMALLINT:
    case dtINTEGER: case dtFLOAT: case dtBCD: case dtBYTES: case dtTIME:
    case dtTIMESTAMP: case dtWORD: case dtVARBYTES: case dtLARGEINT:
      return true;
    default:
      return false;
  }
}

// The types whose stored Length counts. DecodeOldFieldDefinition refuses a zero Length for them
// and clears it for the others.
bool IsTextType(TEngineDataType type) {
  return type == dtSTRING || type == dtBYTES || type == dtVARBYTES;
}

// Bytes a value takes in an old record: BCD values were 8-byte integers up
// to version 4, BLOB references 4 bytes up to version 3; everything else as
// in the current format.
std::uint16_t OldValueSize(const TFieldDefinition& field, std::uint8_t version) {
  // The locale-text constant doubles as the limit of the 8-byte BCD values: version 4 gives 8,
  // version 5 falls through to DataSize.
  if (field.DataType == dtBCD && version <= kLastLocaleTextVersion) return 8;
  if (field.DataType == dtBLOB && version <= kLastUnsignedBlobVersion) return 4;
  // DataSize must already be computed, so SetFieldDataSize has to run before this function.
  return field.DataSize;
}

// The layout of one old index definition.
struct TOldIndexLayout {
  // The members below, apart from WideKeySize, are byte offsets from the start of one definition.
  std::size_t Size;           // bytes per definition
  bool WideKeySize;           // KeySize as UInt16 (else Byte)
  std::size_t Descending;
  std::size_t CaseInsensitive;
  std::size_t Unique;
  std::size_t Compression;    // 0: none stored
  std::size_t KeyFieldCount;
  std::size_t KeyFields;
};
// KeySize starts at byte 31 in both layouts. Its second byte in the long one moves the flags from
// 32 to 33.
constexpr TOldIndexLayout kShortIndexLayout{76, false, 32, 33, 34, 0, 35, 36};
constexpr TOldIndexLayout kLongIndexLayout{120, true, 33, 34, 35, 36, 37, 54};
// Slot N starts at 14 + N x Size, so slot 2 of the long layout starts at 14 + 240 = 254.
constexpr std::size_t kOldIndexCountOffset = 13;
constexpr std::size_t kOldIndexSlotsOffset = 14;
// The 4096-byte header's extras.
constexpr std::size_t kOldDefaultPrimaryOffset = 3978;
constexpr std::size_t kOldTextKeyFieldCountOffset = 3891;
constexpr std::size_t kOldTextKeyFieldsOffset = 3908;
constexpr std::size_t kOldTextParamPageOffset = 3950;

// Reads 2 x count bytes. The callers pass the full 16 places, so entries beyond KeyFieldCount are
// copied as stored and mean nothing.
void ReadKeyFields(const std::uint8_t* src, std::size_t count, TIndexDefinition& index) {
  for (std::size_t i = 0; i < count; ++i) index.KeyFields[i] = DecodeFixed16(src + 2 * i);
}

}  // namespace

// Returns no error code: apart from the limits put on the description length and the computed
// signature, values are taken as stored. CheckOldDataHeader has to pass before they are relied on.
void DecodeOldDataHeader(const TEngineSettings& settings, const std::uint8_t* old,
                         TDataHeader& header) {
  header = TDataHeader{};
  header.UpdateStamp = DecodeInt32(old + 0);
  header.BlobBlockSize = DecodeInt32(old + 4);
  header.VersionNum = old[8];
  header.FileSignature = settings.SignatureDigest;
  header.NextFreeRecord = DecodeInt32(old + 9);
  header.NextEndingRecord = DecodeInt32(old + 13);
  header.LastRecordID = DecodeInt32(old + 17);
  // One stored counter feeds both the record ID and the autoincrement ID.
  header.LastAutoIncID = header.LastRecordID;
  header.RecordLength = DecodeFixed16(old + 21);
  header.FieldCount = DecodeFixed16(old + 23);
  header.BlobFieldCount = DecodeFixed16(old + 25);
  header.LastUpdated = DecodeDouble(old + 27);
  // An oversized length is cut rather than refused: a length byte of 200 gives 50 characters.
  const std::size_t length = std::min<std::size_t>(old[kOldDescriptionOffset], kOldTextLength);
  header.Description.assign(reinterpret_cast<const char*>(old + kOldDescriptionOffset + 1), length);
  header.Encrypted = old[kOldEncryptedOffset] != 0;
  header.LocaleID = static_cast<std::int32_t>(DecodeFixed16(old + 103) |
                                              (std::uint32_t{DecodeFixed16(old + 105)} << 16));
  header.UserMajorVersion = DecodeFixed16(old + 107);
  header.UserMinorVersion = DecodeFixed16(old + 109);
  // Computed in 64 bits: a damaged header must not overflow here.
  const std::int64_t signatures =
      std::int64_t{header.BlobFieldCount} * (std::int64_t{header.NextEndingRecord} - 1);
  // With 2 BLOB fields and next ending record 101 this gives 2 x 100 = 200. A next ending record
  // of 0 would give -2 and becomes 0.
  header.LastBlobSignature = header.VersionNum <= kLastUnsignedBlobVersion
                                 ? static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                       signatures, 0, INT32_MAX))
                                 : DecodeInt32(old + 112);
  header.IndexPageSize = kOldIndexPageSize;
  header.RecordCount = 0;
}

TEngineErrorCode CheckOldDataHeader(const TDataHeader& header) {
  const bool fields_ok = header.FieldCount >= 1 && header.FieldCount <= kMaxFieldCount &&
                         header.BlobFieldCount <= kMaxBlobFieldCount &&
                         header.BlobFieldCount <= header.FieldCount;
  // NextEndingRecord is one past the last record, so 1 means no records, and then NextFreeRecord
  // can only be 0.
  const bool records_ok = header.RecordLength >= kRecordIDOffset + 4 &&
                          header.NextEndingRecord >= 1 && header.NextFreeRecord >= 0 &&
                          header.NextFreeRecord < header.NextEndingRecord;
  const std::int32_t min_block = header.BlobFieldCount > 0 ? kMinBlobBlockSize : 0;
  const bool blocks_ok = header.BlobBlockSize >= min_block && header.BlobBlockSize <= 65536;
  return fields_ok && records_ok && blocks_ok ? 0 : VEDRIX_HEADERCORRUPT;
}

TEngineErrorCode DecodeOldFieldDefinition(const std::uint8_t* src, std::uint8_t version,
                                          std::uint16_t old_record_length,
                                          TOldFieldDefinition& field) {
  const bool long_layout = version > 2;
  TFieldDefinition& d = field.Definition;
  d = TFieldDefinition{};
  d.FieldNum = DecodeFixed16(src);
  // The long layout has two more bytes ahead of the value texts. The three texts lie 51 bytes
  // apart, a length byte and 50 characters each.
  const std::size_t limits_at = long_layout ? 94 : 92;
  if (!ReadOldText(src + 2, kOldFieldNameLength, d.FieldName) ||
      !ReadOldText(src + 33, kOldTextLength, d.Description) ||
      !ReadOldText(src + limits_at, kOldTextLength, d.Minimum) ||
      !ReadOldText(src + limits_at + 51, kOldTextLength, d.Maximum) ||
      !ReadOldText(src + limits_at + 102, kOldTextLength, d.Default)) {
    return VEDRIX_HEADERCORRUPT;
  }
  d.DataType = src[84];
  d.SubType = src[85];
  d.Length = src[86];
  d.Decimals = src[87];
  field.OldOffset = DecodeFixed16(src + (long_layout ? 90 : 88));
  // In the short layout this is the same byte as Decimals; the long layout keeps a separate one at
  // 89.
  field.BcdDecimals = src[long_layout ? 89 : 87];
  d.Required = src[long_layout ? 92 : 90] != 0;
  // Versions 4 and 5 keep the character case; earlier ones have none.
  d.CharCase = version >= 4 ? src[93] : 0;
  if (!IsKnownDataType(d.DataType) || d.CharCase > 2) return VEDRIX_HEADERCORRUPT;
  if (IsTextType(d.DataType)) {
    if (d.Length == 0) return VEDRIX_HEADERCORRUPT;
  } else {
    d.Length = 0;
  }
  if (d.DataType != dtBCD) d.Decimals = 0;
  // A BLOB is a memo, a graphic or plain bytes in the current format.
  if (d.DataType == dtBLOB && d.SubType != stMEMO && d.SubType != stGRAPHIC) d.SubType = stNONE;
  // Runs after Length, Decimals and SubType are settled, and before OldValueSize, which reads the
  // computed DataSize.
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  field.OldValueSize = OldValueSize(d, version);
  // The 1 is the flag byte ahead of the value. An 8-byte BCD at offset 9 ends at 18, so a record
  // of 18 bytes is the shortest that holds it.
  const std::int32_t end = std::int32_t{field.OldOffset} + 1 + field.OldValueSize;
  if (field.OldOffset < kRecordIDOffset + 4 || end > old_record_length) return VEDRIX_HEADERCORRUPT;
  return 0;
}

TEngineErrorCode DecodeOldIndexHeader(const std::uint8_t* src, std::uint8_t version,
                                      TOldIndexHeader& header) {
  const TOldIndexLayout& layout = version <= 2 ? kShortIndexLayout : kLongIndexLayout;
  header = TOldIndexHeader{};
  header.UpdateStamp = DecodeInt32(src);
  header.IndexCount = src[kOldIndexCountOffset];
  // Tested before the loop, because the count decides how far Slots and the source bytes are
  // indexed.
  if (header.IndexCount > kMaxSecondaryIndexes) return VEDRIX_HEADERCORRUPT;
  // The bound is inclusive: slot 0 is the primary index, so an IndexCount of 2 decodes three
  // definitions.
  for (std::size_t slot = 0; slot <= header.IndexCount; ++slot) {
    const std::uint8_t* d = src + kOldIndexSlotsOffset + slot * layout.Size;
    TIndexDefinition& index = header.Slots[slot];
    if (!ReadOldText(d, kOldFieldNameLength, index.IndexName)) return VEDRIX_HEADERCORRUPT;
    index.KeySize = layout.WideKeySize ? DecodeFixed16(d + 31) : d[31];
    index.KeyDescending = d[layout.Descending] != 0;
    index.KeyCaseInsensitive = d[layout.CaseInsensitive] != 0;
    index.KeyUnique = d[layout.Unique] != 0;
    index.KeyCompressionType = layout.Compression != 0 ? d[layout.Compression] : 0;
    index.KeyFieldCount = d[layout.KeyFieldCount];
    if (index.KeyCompressionType > 3 || index.KeyFieldCount > kOldKeyFieldCount) {
      return VEDRIX_HEADERCORRUPT;
    }
    // The old definition has one direction for the whole key, which is spread here over the
    // per-field flags.
    index.KeyDescendingFields.fill(index.KeyDescending);
    ReadKeyFields(d + layout.KeyFields, kOldKeyFieldCount, index);
  }
  // The version test must come first: byte 3978 lies beyond the 2560-byte header of versions up to
  // 2. The replaced slot 0 has still had to pass the loop's checks.
  if (version > 2 && src[kOldDefaultPrimaryOffset] != 0) {
    header.Slots[0] = TIndexDefinition::AutoPrimary();
  }
  TIndexDefinition& text = header.Slots[kTextIndexSlot];
  // Set for older versions too, so slot 31 holds a full-text definition without fields when the
  // file has none.
  text = EmptyTextIndex();
  if (version >= kFirstTextIndexVersion) {
    text.KeyFieldCount = src[kOldTextKeyFieldCountOffset];
    if (text.KeyFieldCount > kOldKeyFieldCount) return VEDRIX_HEADERCORRUPT;
    ReadKeyFields(src + kOldTextKeyFieldsOffset, kOldKeyFieldCount, text);
    header.FirstTextParamPage = DecodeInt32(src + kOldTextParamPageOffset);
  }
  return 0;
}

bool TOldBlobReferences::ToBlockNumber(std::int32_t reference, std::int32_t blocks_in_file,
                                       std::int32_t& block_number) const {
  block_number = 0;
  // 0 means no block and is accepted without a range check, so callers must expect block number 0
  // on success.
  if (reference == 0) return true;
  if (version_ > kLastOffsetBlobVersion) {
    block_number = reference;
  } else {
    // With 512-byte blocks, reference 1536 gives 1024 / 512 + 1 = block 3, while 1000 is refused
    // because 488 is no multiple of 512. The block size must not be 0 here.
    const std::int64_t from_first = std::int64_t{reference} - kOldBlobHeaderSize;
    if (from_first < 0 || from_first % old_block_size_ != 0) return false;
    block_number = static_cast<std::int32_t>(from_first / old_block_size_ + 1);
  }
  // block_number may hold an out-of-range value when this answers false, so use it only after
  // true.
  return block_number >= 1 && block_number <= blocks_in_file;
}

TEngineErrorCode TOldBlobReferences::DecodeHeader(const std::uint8_t* src, std::int64_t file_size,
                                                  TOldBlobHeader& header) const {
  header.UpdateStamp = DecodeInt32(src);
  const std::int64_t room = std::max<std::int64_t>(file_size - kOldBlobHeaderSize, 0);
  // Only whole blocks count. The cap of INT32_MAX - 1 leaves room for the + 1 passed below.
  const auto blocks_in_file = static_cast<std::int32_t>(
      std::min<std::int64_t>(room / old_block_size_, INT32_MAX - 1));
  // The next ending block is the block after the last one: its reference
  // may point just past the file's blocks.
  std::int32_t next_ending = 0;
  if (!ToBlockNumber(DecodeInt32(src + 13), blocks_in_file + 1, next_ending)) {
    return VEDRIX_MEMOCORRUPT;
  }
  // A stored 0 becomes 1, the state without blocks. The free chain's head is then checked against
  // NextEndingBlock - 1 = 0 blocks, so only reference 0 passes.
  header.NextEndingBlock = std::max(next_ending, 1);
  if (!ToBlockNumber(DecodeInt32(src + 9), header.NextEndingBlock - 1, header.NextFreeBlock)) {
    return VEDRIX_MEMOCORRUPT;
  }
  return 0;
}

}  // namespace vedrix
