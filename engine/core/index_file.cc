// TIndexFile: header and definition slot codecs, open checks, header and
// slot I/O with the table cipher, the slot operations (add, set, update,
// delete) and the page geometry the block cache asks for.
#include "engine/core/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/lib/fixed_codec.h"
#include "engine/core/index_definition_copy.h"
#include "engine/core/session_transport.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "platform/string_utils.h"

namespace vedrix {

namespace {

// Field offsets of the header.
constexpr std::size_t kHdrUpdateStamp = 0;
// The stamp fills bytes 0 to 3. Bytes 4 to 7 belong to no field and go out as zero, which is why
// the version sits at 8.
constexpr std::size_t kHdrVersionNum = 8;
constexpr std::size_t kHdrFileSignature = 9;
constexpr std::size_t kHdrNextFreePage = 25;
constexpr std::size_t kHdrNextEndingPage = 29;
constexpr std::size_t kHdrIndexCount = 33;
constexpr std::size_t kHdrRootPages = 34;
// Each root table holds 32 four-byte numbers: 34 + 128 = 162 starts this one, and 162 + 128 = 290
// is the dirty byte. Another slot in either table would move every offset behind it and change the
// file format.
constexpr std::size_t kHdrDataRootPages = 162;
constexpr std::size_t kHdrIsDirty = 290;

// Field offsets of a definition slot.
constexpr std::size_t kDefIndexName = 0;
// One length byte and 60 characters. The value equals the offset of KeySize because the name slot
// starts at 0.
constexpr std::size_t kDefNameSlot = 61;
constexpr std::size_t kDefKeySize = 61;
constexpr std::size_t kDefKeyForeign = 63;
constexpr std::size_t kDefKeyForeignRule = 64;
constexpr std::size_t kDefKeyForeignTable = 65;
constexpr std::size_t kDefKeyDescending = 126;
constexpr std::size_t kDefKeyCaseInsensitive = 127;
constexpr std::size_t kDefKeyUnique = 128;
constexpr std::size_t kDefKeyCompressionType = 129;
constexpr std::size_t kDefKeyFieldCount = 130;
constexpr std::size_t kDefKeyDescendingFields = 131;
// Two bytes per key position, so the list runs from 259 to 514 and ends where the statistics flag
// begins.
constexpr std::size_t kDefKeyFields = 259;
constexpr std::size_t kDefNoKeyStatistics = 515;
constexpr std::size_t kDefIndexChanged = 516;
constexpr std::size_t kDefRemoveIndex = 517;

// The key fields the definition lists: up to KeyFieldCount (at most 128),
// ending at the first 0.
template <class TVisit>
void ForEachKeyField(const TIndexDefinition& definition, TVisit visit) {
  // KeyFieldCount is a byte and may hold up to 255 when it comes from a file, while KeyFields has
  // 128 places. The clamp keeps the loop inside the array.
  const std::size_t count = std::min<std::size_t>(definition.KeyFieldCount, kMaxKeyFields);
  for (std::size_t i = 0; i < count && definition.KeyFields[i] != 0; ++i) visit(definition.KeyFields[i]);
}

}  // namespace

bool IsIndexNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// ---------------------------------------------------------------------------
// TIndexHeader

void TIndexHeader::EncodeTo(std::uint8_t* dst) const {
  // WriteHeader passes an uninitialised stack buffer, so without this the bytes between and behind
  // the fields would carry stray memory into the file.
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + kHdrUpdateStamp, UpdateStamp);
  dst[kHdrVersionNum] = VersionNum;
  std::memcpy(dst + kHdrFileSignature, FileSignature.data(), FileSignature.size());
  EncodeInt32(dst + kHdrNextFreePage, NextFreePage);
  EncodeInt32(dst + kHdrNextEndingPage, NextEndingPage);
  dst[kHdrIndexCount] = IndexCount;
  for (std::size_t i = 0; i < kIndexSlotCount; ++i) {
    EncodeInt32(dst + kHdrRootPages + 4 * i, RootPages[i]);
    EncodeInt32(dst + kHdrDataRootPages + 4 * i, DataRootPages[i]);
  }
  // WriteHeader clears the flag only after encoding. A header written because it was dirty
  // therefore stores 1 here, and a forced write of an unchanged one stores 0.
  dst[kHdrIsDirty] = IsDirty ? 1 : 0;
}

void TIndexHeader::DecodeFrom(const std::uint8_t* src) {
  UpdateStamp = DecodeInt32(src + kHdrUpdateStamp);
  VersionNum = src[kHdrVersionNum];
  std::memcpy(FileSignature.data(), src + kHdrFileSignature, FileSignature.size());
  NextFreePage = DecodeInt32(src + kHdrNextFreePage);
  NextEndingPage = DecodeInt32(src + kHdrNextEndingPage);
  IndexCount = src[kHdrIndexCount];
  for (std::size_t i = 0; i < kIndexSlotCount; ++i) {
    RootPages[i] = DecodeInt32(src + kHdrRootPages + 4 * i);
    DataRootPages[i] = DecodeInt32(src + kHdrDataRootPages + 4 * i);
  }
  // The stored byte tells how the header stood when it was written. The copy just read equals the
  // file, so it starts unchanged whatever that byte says.
  IsDirty = false;
}

// ---------------------------------------------------------------------------
// TIndexDefinition

void TIndexDefinition::EncodeTo(std::uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeShortString(dst + kDefIndexName, kDefNameSlot, IndexName);
  EncodeFixed16(dst + kDefKeySize, KeySize);
  dst[kDefKeyForeign] = KeyForeign ? 1 : 0;
  dst[kDefKeyForeignRule] = KeyForeignRule;
  EncodeShortString(dst + kDefKeyForeignTable, 61, KeyForeignTable);
  dst[kDefKeyDescending] = KeyDescending ? 1 : 0;
  dst[kDefKeyCaseInsensitive] = KeyCaseInsensitive ? 1 : 0;
  dst[kDefKeyUnique] = KeyUnique ? 1 : 0;
  dst[kDefKeyCompressionType] = KeyCompressionType;
  dst[kDefKeyFieldCount] = KeyFieldCount;
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
    dst[kDefKeyDescendingFields + i] = KeyDescendingFields[i] ? 1 : 0;
    EncodeFixed16(dst + kDefKeyFields + 2 * i, KeyFields[i]);
  }
  dst[kDefNoKeyStatistics] = NoKeyStatistics ? 1 : 0;
  dst[kDefIndexChanged] = IndexChanged ? 1 : 0;
  dst[kDefRemoveIndex] = RemoveIndex ? 1 : 0;
}

void TIndexDefinition::DecodeFrom(const std::uint8_t* src) {
  // The length is a single byte, at most 255, so the characters end at byte 255 of the 768 at the
  // latest. A length of 70, for example, reads on through KeySize and the bytes after it and keeps
  // the name visibly too long.
  const std::size_t name_length = std::min<std::size_t>(src[kDefIndexName], kEncodedLength - 1);
  IndexName.assign(reinterpret_cast<const char*>(src + kDefIndexName + 1), name_length);
  KeySize = DecodeFixed16(src + kDefKeySize);
  KeyForeign = src[kDefKeyForeign] != 0;
  KeyForeignRule = src[kDefKeyForeignRule];
  KeyForeignTable = DecodeShortString(src + kDefKeyForeignTable, 61);
  KeyDescending = src[kDefKeyDescending] != 0;
  KeyCaseInsensitive = src[kDefKeyCaseInsensitive] != 0;
  KeyUnique = src[kDefKeyUnique] != 0;
  KeyCompressionType = src[kDefKeyCompressionType];
  KeyFieldCount = src[kDefKeyFieldCount];
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
    KeyDescendingFields[i] = src[kDefKeyDescendingFields + i] != 0;
    KeyFields[i] = DecodeFixed16(src + kDefKeyFields + 2 * i);
  }
  NoKeyStatistics = src[kDefNoKeyStatistics] != 0;
  IndexChanged = src[kDefIndexChanged] != 0;
  RemoveIndex = src[kDefRemoveIndex] != 0;
}

// RecordID as first key field is the mark by which AutoPrimaryIndex and CheckNewPrimaryIndex
// recognise this definition, so a change of that field must be made in all three places.
TIndexDefinition TIndexDefinition::AutoPrimary() {
  TIndexDefinition definition;
  definition.KeyUnique = true;
  definition.KeyFieldCount = 1;
  definition.KeyFields[0] = kKeyFieldRecordID;
  definition.KeySize = kRecordIDKeySize;
  return definition;
}

// ---------------------------------------------------------------------------
// TIndexFile: construction, errors, table parameters

TIndexFile::TIndexFile(TBufferedFileTable* data_table, TDataFile& data_file)
    : TBufferedFile(data_table), data_file_(data_file) {}

TIndexFile::~TIndexFile() = default;

std::int32_t TIndexFile::IndexPageSize() const { return data_file_.IndexPageSize(); }

bool TIndexFile::PageSizeUsable() const {
  const std::int32_t page_size = IndexPageSize();
  // The first test also guards the subtraction, which is reached only for a size above the page
  // header's. The remainder is what BufferSize gives the cache for each page.
  return page_size > kPageHeaderSize && page_size - kPageHeaderSize <= 0xFFFF;
}

bool TIndexFile::Encrypted() const { return data_file_.Encrypted(); }

void TIndexFile::EncryptArea(void* buffer, std::size_t buffer_size) const {
  data_file_.EncryptArea(buffer, buffer_size);
}

void TIndexFile::DecryptArea(void* buffer, std::size_t buffer_size) const {
  data_file_.DecryptArea(buffer, buffer_size);
}

std::int32_t TIndexFile::BufferBudgetSize() const { return data_file_.EngineSettings().MaxIndexBufferSize; }

std::int32_t TIndexFile::BufferBudgetCount() const { return data_file_.EngineSettings().MaxIndexBufferCount; }

void TIndexFile::CheckAppendBlock() {
  // The comparison is strict and looks at the present size: a file exactly at the limit may still
  // take one more page.
  if (FileSize() > data_file_.TableLimits().MaximumFileSize) RaiseTableError(VEDRIX_TABLEFULL);
}

void TIndexFile::BlockAppended() {
  // IOBlocksUsed is this counter minus 1, so the rise from 1 to 2 is what makes page 1 count as
  // part of the file. RestorePageCount undoes the step after a failed tree change.
  ++header_.NextEndingPage;
  header_.IsDirty = true;
}

// Every buffer this cache creates is a TPage, which the cast in CountFreePages relies on.
std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(*this); }

// ---------------------------------------------------------------------------
// Create, open, close, header I/O

void TIndexFile::ClearIndexDefinitions() {
  for (TIndexDefinition& definition : definitions_) definition = TIndexDefinition{};
  // Blank slots in memory are no change to be saved. Left dirty, they could be written over the
  // definitions in the file by the next unforced WriteIndexDefinitions.
  indexes_are_dirty_ = false;
}

void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_ = TIndexHeader{};
  ClearIndexDefinitions();
  header_.VersionNum = kIndexFileVersion;
  header_.FileSignature = data_file_.EngineSettings().SignatureDigest;
  // Pages count from 1, so 1 here means that the file has none yet and that the first append
  // becomes page 1.
  header_.NextEndingPage = 1;
  header_.IsDirty = true;
}

void TIndexFile::OpenFile() {
  TBufferedFile::OpenFile();
  try {
    header_ = TIndexHeader{};
    ClearIndexDefinitions();
    // Version and signature come first, so that an older or a foreign file
    // is named as such whatever its length.
    if (GetSize() < kIndexHeaderSize) RaiseTableError(VEDRIX_HEADERCORRUPT);
    // The size test before this guarantees that all 512 bytes are there to read.
    ReadHeader();
    CheckVersionAndSignature(data_file_.EngineSettings(), header_.VersionNum, kIndexFileVersion, header_.FileSignature);
    // The count decides how many slots are decoded, so it is tested before the slots are read.
    // Slot 31 belongs to the text index, which leaves 30 as the highest secondary slot.
    if (header_.IndexCount > kMaxSecondaryIndexes) RaiseTableError(VEDRIX_HEADERCORRUPT);
    if (!PageSizeUsable()) RaiseTableError(VEDRIX_HEADERCORRUPT);
    // Header and slot area together take 25,088 bytes. A file of, say, 10,000 bytes passes the
    // first size test and is stopped here, before the slot area is read past its end.
    if (GetSize() < HeaderSize()) RaiseTableError(VEDRIX_HEADERCORRUPT);
    ReadIndexDefinitions();
    // The cache is sized last because its block and buffer sizes derive from the page size tested
    // above.
    InitializeBuffers();
  } catch (...) {
    // A failure at any step after the base class opened the file must not leave it open. The slots
    // are cleared, the file is closed, and the same error goes on to the caller.
    ClearIndexDefinitions();
    TBufferedFile::CloseFile();
    throw;
  }
}

void TIndexFile::CloseFile() {
  ClearIndexDefinitions();
  TBufferedFile::CloseFile();
}

void TIndexFile::ReadHeader() {
  std::uint8_t image[kIndexHeaderSize];
  ReadHeaderImage(image, kIndexHeaderSize);
  DecryptArea(image, kIndexHeaderSize);
  header_.DecodeFrom(image);
}

// The stamp rises before encoding so that the file receives the new value. Encryption works on the
// local image, which leaves header_ readable. IsDirty falls only after the write returns, so a
// write that raises leaves the header due for another attempt, though with its stamp already
// advanced.
bool TIndexFile::WriteHeader(bool force_header) {
  if (!force_header && !header_.IsDirty) return false;
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  std::uint8_t image[kIndexHeaderSize];
  header_.EncodeTo(image);
  EncryptArea(image, kIndexHeaderSize);
  WriteHeaderImage(image, kIndexHeaderSize);
  header_.IsDirty = false;
  return true;
}

void TIndexFile::UpdateHeaderStamp() {
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  // Nothing is written here. The later WriteHeader adds 1 again, so a stamp of 7 becomes 8 in
  // memory and 9 in the file.
  header_.IsDirty = true;
  if (DataTable() != nullptr) DataTable()->MarkWrittenTo();
}

// The signature, IndexCount and the definition slots stay, so the table keeps its indexes but each
// has an empty tree. The counters and both root tables must be reset together: a root or free head
// left over would name a page that the file no longer has.
void TIndexFile::ClearHeader(bool InPlace) {
  TBufferedFile::ClearHeader(InPlace);
  header_.VersionNum = kIndexFileVersion;
  header_.UpdateStamp = 0;
  header_.NextEndingPage = 1;
  header_.NextFreePage = 0;
  header_.RootPages.fill(0);
  header_.DataRootPages.fill(0);
  header_.IsDirty = true;
}

void TIndexFile::ReadIndexDefinitions() {
  // The slot area is one cipher area, so it is read and deciphered whole even when only a few
  // slots are in use.
  std::vector<std::uint8_t> area(kIndexDefinitionsSize);
  ReadArea(kIndexHeaderSize, area.data(), kIndexDefinitionsSize);
  DecryptArea(area.data(), area.size());
  // AssignHeader and SetIndexCount take any count, so the limit is applied again here instead of
  // relying on the test in OpenFile.
  const std::uint8_t count = std::min(header_.IndexCount, kMaxSecondaryIndexes);
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    // With IndexCount 2 this takes slots 0, 1, 2 and 31. Slots 3 to 30 are cleared, whatever their
    // bytes in the file hold.
    if (i <= count || i == kTextIndexSlot) {
      definitions_[i].DecodeFrom(area.data() + static_cast<std::size_t>(i) * kIndexDefinitionSize);
    } else {
      definitions_[i] = TIndexDefinition{};
    }
  }
  indexes_are_dirty_ = false;
}

// IndexCount is stored by WriteHeader, not here. After an index is added or deleted both writes
// are needed, because a reader decodes only as many slots as the stored count names.
bool TIndexFile::WriteIndexDefinitions(bool force) {
  if (!force && !indexes_are_dirty_) return false;
  std::vector<std::uint8_t> area(kIndexDefinitionsSize, 0);
  const std::uint8_t count = std::min(header_.IndexCount, kMaxSecondaryIndexes);
  for (std::uint8_t i = 0; i < kIndexSlotCount; ++i) {
    if (i <= count || i == kTextIndexSlot) {
      definitions_[i].EncodeTo(area.data() + static_cast<std::size_t>(i) * kIndexDefinitionSize);
    }
  }
  EncryptArea(area.data(), area.size());
  WriteArea(kIndexHeaderSize, area.data(), kIndexDefinitionsSize);
  // Cleared after the write, so that an error on the way leaves the slots marked for writing.
  indexes_are_dirty_ = false;
  return true;
}

void TIndexFile::UnpackStaticTableInfo(TSessionTransport& transport) {
  // Every item must arrive whole; a reply cut short is refused and leaves
  // header and slots as they were.
  auto take = [&](std::uint8_t* dst, std::int32_t size) {
    if (transport.Unpack(dst, size) != size) RaiseTableError(VEDRIX_HEADERCORRUPT);
  };
  std::uint8_t image[kIndexHeaderSize];
  take(image, kIndexHeaderSize);
  TIndexHeader header;
  header.DecodeFrom(image);
  // This must precede the loop below. With a count of 255 the eight-bit loop variable could not
  // exceed it, and the writes would run past the 32 definitions.
  if (header.IndexCount > kMaxSecondaryIndexes) RaiseTableError(VEDRIX_HEADERCORRUPT);
  std::array<TIndexDefinition, kIndexSlotCount> definitions;
  std::uint8_t slot[kIndexDefinitionSize];
  // An IndexCount of 2 brings three definitions, then the one for slot 31: 512 + 4 x 768 = 3,584
  // bytes in all.
  for (std::uint8_t i = 0; i <= header.IndexCount; ++i) {
    take(slot, kIndexDefinitionSize);
    definitions[i].DecodeFrom(slot);
  }
  take(slot, kIndexDefinitionSize);
  definitions[kTextIndexSlot].DecodeFrom(slot);
  // Everything was decoded into local copies. Only now, with the whole reply in hand, do they
  // replace the members.
  header_ = header;
  definitions_ = std::move(definitions);
  indexes_are_dirty_ = false;
}

// ---------------------------------------------------------------------------
// Slots

void TIndexFile::CheckSlot(std::uint8_t index_pos) const {
  // The slot arrays are indexed without a check of their own, so each public method that takes a
  // slot number from its caller passes through here first.
  if (index_pos >= kIndexSlotCount) RaiseBuffersCorrupt();
}

TIndexDefinition& TIndexFile::GetIndexDefinition(std::uint8_t index_pos) {
  CheckSlot(index_pos);
  return definitions_[index_pos];
}

const TIndexDefinition& TIndexFile::GetIndexDefinition(std::uint8_t index_pos) const {
  CheckSlot(index_pos);
  return definitions_[index_pos];
}

void TIndexFile::SetIndexCount(std::uint8_t value) {
  // An equal value leaves the header clean, which spares a write and a new stamp. The slots
  // themselves are not touched: a caller that raises the count must fill the new slot.
  if (header_.IndexCount == value) return;
  header_.IndexCount = value;
  header_.IsDirty = true;
}

// Copied field by field because assigning the whole structure would also overwrite the foreign-key
// fields and RemoveIndex of the target.
void TakeIndexDefinition(TIndexDefinition& Slot, const TIndexDefinition& From) {
  Slot.IndexName = From.IndexName;
  Slot.KeySize = From.KeySize;
  Slot.KeyDescending = From.KeyDescending;
  Slot.KeyCaseInsensitive = From.KeyCaseInsensitive;
  Slot.KeyUnique = From.KeyUnique;
  Slot.KeyCompressionType = From.KeyCompressionType;
  Slot.NoKeyStatistics = From.NoKeyStatistics;
  Slot.KeyFieldCount = From.KeyFieldCount;
  Slot.KeyFields = From.KeyFields;
  Slot.KeyDescendingFields = From.KeyDescendingFields;
  Slot.IndexChanged = false;
}

void TIndexFile::SetIndexDefinition(std::uint8_t index_pos, const TIndexDefinition& buffer) {
  CheckSlot(index_pos);
  TakeIndexDefinition(definitions_[index_pos], buffer);
  // The old tree was built for the old definition and can't serve the new one. Its pages are not
  // put on the free chain here, and the data root stays, so the callers that add an index reset
  // that one themselves.
  header_.RootPages[index_pos] = 0;
  header_.IsDirty = true;
  indexes_are_dirty_ = true;
}

// The root, key size, flags and KeyFieldCount stay, so the slot keeps its existing tree. The key
// fields passed in must therefore agree with the count already in the slot.
void TIndexFile::UpdateIndexDefinition(std::uint8_t index_pos, const TIndexDefinition& buffer) {
  CheckSlot(index_pos);
  TIndexDefinition& slot = definitions_[index_pos];
  slot.IndexName = buffer.IndexName;
  slot.KeyFields = buffer.KeyFields;
  slot.KeyDescendingFields = buffer.KeyDescendingFields;
  indexes_are_dirty_ = true;
}

void TIndexFile::CheckKeyFieldTypes(const TIndexDefinition& definition, const std::string& index_name) const {
  ForEachKeyField(definition, [&](std::uint16_t field_num) {
    // The two pseudo-fields have no definition in the data file and are passed over. The return
    // leaves only the visitor, so the walk goes on with the next key field.
    if (field_num == kKeyFieldRecordID || field_num == kKeyFieldRecordHash) return;
    const TFieldDefinition* field = data_file_.GetFieldDefinitionByNumber(field_num);
    // A number without a field definition is not refused here; only a field that is found and is a
    // BLOB raises.
    if (field != nullptr && field->DataType == dtBLOB) {
      RaiseTableError(VEDRIX_SEARCHCOLREQD, index_name, field->FieldName);
    }
  });
}

void TIndexFile::CheckNewPrimaryIndex(const TIndexDefinition& new_index_definition) const {
  const std::uint16_t first = definitions_[0].KeyFields[0];
  // An empty slot (a new file) or the automatic primary index may be
  // replaced; a declared primary index may not.
  if (first != 0 && first != kKeyFieldRecordID) {
    RaiseTableError(VEDRIX_PRIMARYKEYREDEFINE, kPrimaryIndexErrorName);
  }
  if (new_index_definition.KeyFieldCount > kMaxKeyFields) {
    RaiseTableError(VEDRIX_INDEXLIMIT, kPrimaryIndexErrorName);
  }
  CheckKeyFieldTypes(new_index_definition, kPrimaryIndexErrorName);
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& new_index_definition) {
  CheckNewPrimaryIndex(new_index_definition);
  // The copy lets the name and the unique flag be forced without changing the caller's definition.
  // Slot 0 thus has an empty name and unique keys whatever was asked for.
  TIndexDefinition definition = new_index_definition;
  definition.IndexName.clear();
  definition.KeyUnique = true;
  SetIndexDefinition(0, definition);
  header_.RootPages[0] = 0;
  // SetIndexDefinition leaves the data root alone. It has already marked the header dirty, so this
  // direct change is saved with it.
  header_.DataRootPages[0] = 0;
}

void TIndexFile::CheckNewSecondaryIndex(const TIndexDefinition& new_index_definition) const {
  const std::string& name = new_index_definition.IndexName;
  if (header_.IndexCount >= kMaxSecondaryIndexes || new_index_definition.KeyFieldCount > kMaxKeyFields) {
    RaiseTableError(VEDRIX_INDEXLIMIT, name);
  }
  // The empty name is refused first because the next test reads the first character.
  if (name.empty()) RaiseTableError(VEDRIX_INDEXNAMEREQUIRED, name);
  // The name is tested untrimmed, so one that begins with a blank is refused. The cast matters
  // where char is signed: a byte such as 0xC4 would otherwise be negative and fail the range from
  // 128 to 254.
  if (!IsIndexNameStart(static_cast<unsigned char>(name[0]))) RaiseTableError(VEDRIX_INVALIDINDEXNAME, name);
  const std::string_view trimmed = TrimBlanks(name);
  for (std::uint8_t i = 1; i <= header_.IndexCount; ++i) {
    // Both sides are trimmed, so "ByName" and "ByName " count as the same name. Slot 0 is left out
    // of the loop.
    if (SameNames(TrimBlanks(definitions_[i].IndexName), trimmed)) RaiseTableError(VEDRIX_INDEXEXISTS, name);
  }
  CheckKeyFieldTypes(new_index_definition, name);
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& new_index_definition) {
  CheckNewSecondaryIndex(new_index_definition);
  // The check allowed at most 29 existing indexes, so the new slot is 30 at the highest and can't
  // reach the text index. With IndexCount 2 the new index goes to slot 3.
  const std::uint8_t slot = static_cast<std::uint8_t>(header_.IndexCount + 1);
  SetIndexCount(slot);
  SetIndexDefinition(slot, new_index_definition);
  header_.RootPages[slot] = 0;
  header_.DataRootPages[slot] = 0;
}

void TIndexFile::DeleteIndex(std::uint8_t index_pos, bool adjust_index_definitions) {
  CheckSlot(index_pos);
  if (adjust_index_definitions && index_pos >= 1 && index_pos <= kMaxSecondaryIndexes) {
    // Definition and both roots of a slot must move together, or an index would be paired with
    // another one's tree. Deleting slot 2 of 4 moves 3 to 2 and 4 to 3, and the blank slots
    // follow. Slot numbers that callers hold for the later indexes are one too high afterwards.
    for (std::uint8_t i = index_pos; i < kMaxSecondaryIndexes; ++i) {
      definitions_[i] = definitions_[i + 1];
      header_.RootPages[i] = header_.RootPages[i + 1];
      header_.DataRootPages[i] = header_.DataRootPages[i + 1];
    }
    definitions_[kMaxSecondaryIndexes] = TIndexDefinition{};
    header_.RootPages[kMaxSecondaryIndexes] = 0;
    header_.DataRootPages[kMaxSecondaryIndexes] = 0;
    // The test keeps an eight-bit count of 0 from wrapping to 255.
    if (header_.IndexCount > 0) --header_.IndexCount;
  } else {
    // This branch serves slots 0 and 31 as well as deletion in place. A secondary or text slot
    // keeps its definition and its number, and loses only its root.
    header_.RootPages[index_pos] = 0;
    if (index_pos == 0 && !AutoPrimaryIndex()) {
      definitions_[0] = TIndexDefinition::AutoPrimary();
    }
  }
  header_.IsDirty = true;
  indexes_are_dirty_ = true;
}

bool TIndexFile::IndexExists(const std::string& new_name) const {
  // Slot 0 is included, unlike in CheckNewSecondaryIndex, and the names are passed on untrimmed.
  // The text index in slot 31 is not looked at.
  for (std::uint8_t i = 0; i <= std::min(header_.IndexCount, kMaxSecondaryIndexes); ++i) {
    if (SameNames(definitions_[i].IndexName, new_name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Page numbers

std::int32_t TIndexFile::GetRootPageNumber(std::uint8_t index_pos) const {
  CheckSlot(index_pos);
  return header_.RootPages[index_pos];
}

void TIndexFile::SetRootPageNumber(std::uint8_t index_pos, std::int32_t value) {
  CheckSlot(index_pos);
  // Writing the same root again must not dirty the header, since each header write also advances
  // the stamp.
  if (header_.RootPages[index_pos] == value) return;
  header_.RootPages[index_pos] = value;
  header_.IsDirty = true;
}

std::int32_t TIndexFile::GetDataRootPageNumber(std::uint8_t index_pos) const {
  CheckSlot(index_pos);
  return header_.DataRootPages[index_pos];
}

void TIndexFile::SetDataRootPageNumber(std::uint8_t index_pos, std::int32_t value) {
  CheckSlot(index_pos);
  if (header_.DataRootPages[index_pos] == value) return;
  header_.DataRootPages[index_pos] = value;
  header_.IsDirty = true;
}

std::int32_t TIndexFile::GetNextFreePageNumber() const {
  // With an empty chain and 7 pages in the file this gives 8, the append position. FreePage and
  // AllocatePage both depend on that second meaning.
  return header_.NextFreePage != 0 ? header_.NextFreePage : header_.NextEndingPage;
}

void TIndexFile::SetNextFreePageNumber(std::int32_t value) {
  if (header_.NextFreePage == value) return;
  header_.NextFreePage = value;
  header_.IsDirty = true;
}

bool TIndexFile::IsValidPageNumber(std::int32_t page_number) const {
  // 0 stands for no page, as in an empty root or the end of a chain, and is therefore accepted.
  if (page_number == 0) return true;
  return IOBlocksUsed() > 0 && page_number >= 1 && page_number <= IOBlocksUsed();
}

// ---------------------------------------------------------------------------
// Free chain

bool TIndexFile::AllocatePage(TBufferCursor* data_cursor, std::uint8_t index_pos, TPagePin& page) {
  // A pin left in the caller's variable is given up first, so that a false return leaves it empty.
  page.Release();
  // A head naming the append position is an empty chain written another way.
  if (header_.NextFreePage == IOBlocksUsed() + 1) SetNextFreePageNumber(0);
  // Kept in a local because it decides the steps after GetBuffer: 0 means the page was appended
  // and there is no chain to move.
  const std::int32_t head = header_.NextFreePage;
  CheckFreeLink(head, 0);
  TPagePin taken;
  if (!GetBuffer(data_cursor, index_pos, GetNextFreePageNumber(), TReadRequest{}, taken)) {
    return false;
  }
  if (head != 0) {
    // FreePage sets the key count to 0, so a head with keys is a page in use that the chain
    // wrongly reaches.
    if (taken->NumberOfKeys() != 0) RaiseBuffersCorrupt();
    const std::int32_t next = taken->RightNumber();
    // The next link is checked before the header takes it. With the chain 5, 3 the head 5 is
    // handed out and 3 becomes the head; after 3 the head is 0 and the next call appends.
    CheckFreeLink(next, head);
    SetNextFreePageNumber(next);
  }
  const bool queued = taken->WriteFlag();  // it stays in the write queue
  taken->Initialize(index_pos);
  taken->SetWriteFlag(queued);
  // The page on disk still holds what it held when freed.
  taken->SetIsDirty(true);
  page = std::move(taken);
  return true;
}

void TIndexFile::FreePage(TPage& page) {
  const std::int32_t number = page.Number();
  const std::int32_t head = GetNextFreePageNumber();
  if (number < 1 || number > IOBlocksUsed() || number == head) RaiseBuffersCorrupt();
  // An empty chain shows up as the append position and is stored as 0. With 7 pages, freeing page
  // 5 first finds 8 and links it to 0; freeing page 3 next links it to 5 and makes 3 the head.
  page.SetRightNumber(head == IOBlocksUsed() + 1 ? 0 : head);
  page.SetNumberOfKeys(0);
  page.SetIsDirty(true);
  SetNextFreePageNumber(number);
}

bool TIndexFile::CountFreePages(TBufferCursor* data_cursor, std::int32_t& count) {
  return WalkFreeChain(data_cursor, 0, header_.NextFreePage,
                       [](TBuffer& buffer) {
                         auto& page = static_cast<TPage&>(buffer);
                         // A page with keys doesn't belong on the chain. It answers -1, which is
                         // no page number, so that the walk treats it as a bad link.
                         return page.NumberOfKeys() == 0 ? page.RightNumber() : -1;
                       },
                       count);
}

// KeyFieldCount stays 0, so the definition names no field at all. It is only returned, and placing
// it in slot 31 is up to the caller.
TIndexDefinition EmptyTextIndex() {
  TIndexDefinition text;
  text.IndexName = kTextIndexName;
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kCompressFull;
  text.NoKeyStatistics = true;
  return text;
}

}  // namespace vedrix
