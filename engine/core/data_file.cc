// The data file: header and definition records, open checks, definitions,
// counters, cipher areas, byte-range locks and the remote table info.
#include "engine/core/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/fixed_codec.h"
#include "engine/core/session_transport.h"
#include "platform/date_utils.h"
#include "platform/string_utils.h"
#include "platform/ansi_text.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// TDataHeader

void TDataHeader::EncodeTo(std::uint8_t* dst) const {
  // Clearing the whole image first gives the bytes that no field covers, 4 to 7 and 198 to 511, a
  // fixed value of zero, so that no stack contents reach the file. The offsets here must stay the
  // same as those in DecodeFrom.
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + 0, UpdateStamp);
  dst[8] = VersionNum;
  std::memcpy(dst + 9, FileSignature.data(), FileSignature.size());
  EncodeInt32(dst + 25, NextFreeRecord);
  EncodeInt32(dst + 29, NextEndingRecord);
  EncodeInt32(dst + 33, LastRecordID);
  EncodeInt32(dst + 37, LastAutoIncID);
  EncodeInt32(dst + 41, RecordCount);
  EncodeFixed16(dst + 45, RecordLength);
  EncodeFixed16(dst + 47, FieldCount);
  EncodeFixed16(dst + 49, BlobFieldCount);
  EncodeInt32(dst + 51, BlobBlockSize);
  EncodeInt32(dst + 55, LastBlobSignature);
  EncodeInt32(dst + 59, IndexPageSize);
  EncodeDouble(dst + 63, LastUpdated);
  // The slot is 101 bytes, one length byte and up to 100 characters, and so ends at 171, just
  // before the Encrypted byte at 172.
  EncodeShortString(dst + 71, 101, Description);
  dst[172] = Encrypted ? 1 : 0;
  std::memcpy(dst + 173, Digest.data(), Digest.size());
  EncodeInt32(dst + 189, LocaleID);
  EncodeFixed16(dst + 193, UserMajorVersion);
  EncodeFixed16(dst + 195, UserMinorVersion);
  dst[197] = IsDirty ? 1 : 0;
}

// Takes the bytes as they stand and judges nothing: the version, the counts and the record length
// are checked by the callers after decoding. OpenFile checks the field count before it uses it to
// size anything.
void TDataHeader::DecodeFrom(const std::uint8_t* src) {
  UpdateStamp = DecodeInt32(src + 0);
  VersionNum = src[8];
  std::memcpy(FileSignature.data(), src + 9, FileSignature.size());
  NextFreeRecord = DecodeInt32(src + 25);
  NextEndingRecord = DecodeInt32(src + 29);
  LastRecordID = DecodeInt32(src + 33);
  LastAutoIncID = DecodeInt32(src + 37);
  RecordCount = DecodeInt32(src + 41);
  RecordLength = DecodeFixed16(src + 45);
  FieldCount = DecodeFixed16(src + 47);
  BlobFieldCount = DecodeFixed16(src + 49);
  BlobBlockSize = DecodeInt32(src + 51);
  LastBlobSignature = DecodeInt32(src + 55);
  IndexPageSize = DecodeInt32(src + 59);
  LastUpdated = DecodeDouble(src + 63);
  Description = DecodeShortString(src + 71, 101);
  Encrypted = src[172] != 0;
  std::memcpy(Digest.data(), src + 173, Digest.size());
  LocaleID = DecodeInt32(src + 189);
  UserMajorVersion = DecodeFixed16(src + 193);
  UserMinorVersion = DecodeFixed16(src + 195);
  // Byte 197 is not looked at. A header that was just read matches the file, so it starts clean
  // whatever flag the writer stored.
  IsDirty = false;
}

// ---------------------------------------------------------------------------
// TFieldDefinition

void TFieldDefinition::EncodeTo(std::uint8_t* dst) const {
  // Zeros bytes 481 to 484, where the expression tree pointer would lie, and the tail from 692 to
  // 767, which has no field. A memory address thus does not end up in the file.
  std::memset(dst, 0, kEncodedLength);
  EncodeFixed16(dst + 0, FieldNum);
  EncodeShortString(dst + 2, 61, FieldName);
  EncodeShortString(dst + 63, 101, Description);
  dst[164] = DataType;
  dst[165] = SubType;
  EncodeFixed16(dst + 166, Length);
  dst[168] = Decimals;
  EncodeFixed16(dst + 169, DataSize);
  dst[171] = DataDecimals;
  EncodeFixed16(dst + 172, Offset);
  dst[174] = Required ? 1 : 0;
  dst[175] = CharCase;
  EncodeShortString(dst + 176, 101, Minimum);
  EncodeShortString(dst + 277, 101, Maximum);
  EncodeShortString(dst + 378, 101, Default);
  dst[479] = Compression;
  dst[480] = ExpressionField ? 1 : 0;
  // 481..484: the expression tree lives in memory only.
  dst[485] = Hidden ? 1 : 0;
  EncodeShortString(dst + 486, 101, FieldOrigin);
  EncodeFixed16(dst + 587, OriginFieldNum);
  EncodeFixed16(dst + 589, FieldPos);
  EncodeShortString(dst + 591, 101, FieldDatabaseOrigin);
}

void TFieldDefinition::DecodeFrom(const std::uint8_t* src) {
  FieldNum = DecodeFixed16(src + 0);
  // The name may claim more than its 60 characters: take what the length
  // byte says, as far as the definition reaches, for the header check.
  const std::size_t name_length = std::min<std::size_t>(src[2], kEncodedLength - 3);
  // With a length byte of 200 the name takes bytes 3 to 202 and so runs on through the Description
  // slot into the fields behind it. The length byte can say 255 at most, which is below the cap of
  // 765, so the read stays inside the 768 bytes.
  FieldName.assign(reinterpret_cast<const char*>(src + 3), name_length);
  Description = DecodeShortString(src + 63, 101);
  DataType = src[164];
  SubType = src[165];
  Length = DecodeFixed16(src + 166);
  Decimals = src[168];
  DataSize = DecodeFixed16(src + 169);
  DataDecimals = src[171];
  Offset = DecodeFixed16(src + 172);
  Required = src[174] != 0;
  CharCase = src[175];
  Minimum = DecodeShortString(src + 176, 101);
  Maximum = DecodeShortString(src + 277, 101);
  Default = DecodeShortString(src + 378, 101);
  Compression = src[479];
  ExpressionField = src[480] != 0;
  // The expression tree is not stored, so a decoded computed field starts without one. Whoever
  // needs the expression has to set the pointer again after each read of the definitions.
  ExpressionTokens = nullptr;
  Hidden = src[485] != 0;
  FieldOrigin = DecodeShortString(src + 486, 101);
  OriginFieldNum = DecodeFixed16(src + 587);
  FieldPos = DecodeFixed16(src + 589);
  FieldDatabaseOrigin = DecodeShortString(src + 591, 101);
}

// Sums in 64 bits because the result may exceed what the header's 16-bit RecordLength holds.
// AssignFieldDefinitions compares it with the limit before narrowing it.
std::int64_t CalcRecordLength(std::span<const TFieldDefinition> definitions) {
  std::int64_t length = kRecordPrefixSize;
  for (const TFieldDefinition& d : definitions) {
    // Each stored field takes its value bytes plus one flag byte in front of them. A computed
    // field has no room in the record and adds nothing.
    if (!d.ExpressionField) length += std::int64_t{d.DataSize} + 1;
  }
  // Rounds up to the next multiple of 8. Fields of 4 and 21 value bytes give 25 + 5 + 22 = 52, and
  // (52 + 7) / 8 * 8 is 56; a sum that is already 56 stays 56.
  return (length + 7) / 8 * 8;
}

// The RecordID lies in the record prefix and not among the stored fields, so this definition is
// not part of FieldCount and adds nothing to CalcRecordLength.
TFieldDefinition RecordIDFieldDefinition() {
  TFieldDefinition field;
  field.FieldNum = kRecordIDFieldNum;
  field.FieldName = "RecordID";
  field.DataType = dtINTEGER;
  field.DataSize = 4;
  field.Offset = kRecordIDOffset;
  return field;
}

TFieldDefinition RecordHashFieldDefinition() {
  TFieldDefinition field;
  field.FieldNum = kRecordHashFieldNum;
  field.FieldName = "RecordHash";
  field.DataType = dtBYTES;
  field.SubType = 100;
  field.Length = 16;
  field.DataSize = 16;
  field.Offset = kRecordHashOffset;
  return field;
}

// ---------------------------------------------------------------------------
// TDataFile: construction, create, open, close

TDataFile::TDataFile(TDataTableFiles* data_table) : TBufferedFile(data_table), data_table_(data_table) {
  // The pseudo-definitions are members, so the look-ups can hand out their addresses just as they
  // do for stored fields. Unlike those, they survive a re-open and a change of the definitions.
  record_id_field_ = RecordIDFieldDefinition();
  record_hash_field_ = RecordHashFieldDefinition();
}

TDataFile::~TDataFile() = default;

// Starts from a default header, so that nothing of a file handled earlier by this object carries
// over. The base class creates the file first; if that raises, the header and definitions held
// here are still the old ones.
void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_ = TDataHeader{};
  FreeFieldDefinitions();
  header_.VersionNum = kTableVersion;
  header_.FileSignature = EngineSettings().SignatureDigest;
  // The number of records in use is NextEndingRecord - 1, so 1 stands for an empty file. The
  // default of 0 would give -1 records.
  header_.NextEndingRecord = 1;
  header_.IsDirty = true;
}

// The order matters: the version and signature are checked before the counts are relied on, the
// field count before HeaderSize is computed from it, and the password before the definitions,
// which are enciphered with it. InitializeBuffers comes last, when the record length that sets the
// block size is known and checked.
void TDataFile::OpenFile() {
  TBufferedFile::OpenFile();
  try {
    header_ = TDataHeader{};
    FreeFieldDefinitions();
    ReadHeader();
    CheckVersionAndSignature(EngineSettings(), header_.VersionNum, kTableVersion, header_.FileSignature);
    // This bound also limits HeaderSize, which is at most 512 + 768 * 1024 = 786,944 bytes, and
    // with it the buffer that ReadFieldDefinitions allocates.
    if (header_.FieldCount > kMaxFieldCount) RaiseTableError(VEDRIX_HEADERCORRUPT);
    // A record shorter than its own prefix, or definitions that the file
    // does not hold, cannot be read at all.
    if (header_.RecordLength < kRecordPrefixSize || GetSize() < HeaderSize()) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    if (header_.Encrypted) VerifyTablePassword();
    ReadFieldDefinitions();
    InitializeBuffers();
  } catch (...) {
    // A failed check must not leave a half-open file behind: the definitions go, the file is
    // closed and the same exception travels on to the caller.
    FreeFieldDefinitions();
    TBufferedFile::CloseFile();
    throw;
  }
}

// Makes sure that password_ fits the digest in the header before anything is deciphered. With a
// table object the table finds the password; without one, the password given to SetTablePassword
// is compared, and a missing one counts as a wrong one.
void TDataFile::VerifyTablePassword() {
  if (data_table_ != nullptr) {
    // Only the address is kept. The password object belongs to the table and has to outlive its
    // use by this file.
    password_ = &data_table_->VerifyDigest(header_.Digest);
    return;
  }
  if (password_ == nullptr || !password_->CompareDigest(header_.Digest)) {
    RaiseTableError(VEDRIX_NOTSUFFTABLERIGHTS);
  }
}

// Pointers obtained from the GetFieldDefinition methods or from FieldDefinitions dangle after this
// call.
void TDataFile::CloseFile() {
  FreeFieldDefinitions();
  TBufferedFile::CloseFile();
}

// ---------------------------------------------------------------------------
// Header

void TDataFile::ReadHeader() {
  // The size is checked before the read, so a file shorter than 512 bytes is reported as a corrupt
  // header and header_ keeps its former values.
  if (GetSize() < kDataHeaderSize) RaiseTableError(VEDRIX_HEADERCORRUPT);
  std::uint8_t image[kDataHeaderSize];
  ReadHeaderImage(image, kDataHeaderSize);
  header_.DecodeFrom(image);
}

bool TDataFile::CheckForChanges() {
  // One read, without asking the file's size first; the header is decoded
  // only when its stamp moved. A file cut below its header takes the full
  // read, which reports it.
  std::uint8_t image[kDataHeaderSize];
  // The stamps are compared for being equal, not for being larger, so a stamp that has wrapped to
  // a negative number still counts as a change. The short-circuit keeps the stamp from being
  // decoded when the read came back short.
  if (ReadArea(0, image, kDataHeaderSize, true) == kDataHeaderSize &&
      DecodeInt32(image) == header_.UpdateStamp) {
    return false;
  }
  return TBufferedFile::CheckForChanges();
}

double TDataFile::CurrentDateTime() const {
  // A clock given to SetClock takes precedence over the system time. Both have to answer a plain
  // local date-time, since WriteHeader does the shift to the stored form.
  return clock_ != nullptr ? clock_() : TimeStampToDateTime(CurrentLocalTimeStamp());
}

// Answers true only when the header went to the file. A clean header is skipped unless the write
// is forced, so calling this repeatedly costs nothing and does not move the stamp.
bool TDataFile::WriteHeader(bool force_header) {
  if (!force_header && !header_.IsDirty) return false;
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  // Shifts the date-time to its stored form; 739,000 becomes 739,000 - 693,594 = 45,406.
  // LastUpdated() adds the same count back, so the two must change together.
  header_.LastUpdated = CurrentDateTime() - kLastUpdatedDelta;
  std::uint8_t image[kDataHeaderSize];
  header_.EncodeTo(image);
  // The header is the commit point of a flush: its first byte, the low
  // byte of the stamp that every write moves, goes last and alone, so that
  // a header write cut short (a full disk) keeps the old one there.
  WriteHeaderImage(image, kDataHeaderSize, true);
  // Cleared only once the write has returned. If it raises, the header stays dirty and a later
  // call tries again.
  header_.IsDirty = false;
  return true;
}

// Moves the stamp in memory only and leaves the writing to a later WriteHeader, which adds one
// more: a stamp of 7 becomes 8 here and reaches the file as 9. Other processes compare for
// inequality, so the double step does no harm.
void TDataFile::UpdateHeaderStamp() {
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  // Without the flag an unforced WriteHeader would skip the header, and the moved stamp would stay
  // unseen by other processes.
  header_.IsDirty = true;
  if (data_table_ != nullptr) data_table_->MarkWrittenTo();
}

void TDataFile::ClearHeader(bool InPlace) {
  // The base class runs first, while the header still counts the old records. The definitions, the
  // record length and the descriptive values are kept.
  TBufferedFile::ClearHeader(InPlace);
  header_.UpdateStamp = 0;
  header_.NextFreeRecord = 0;
  header_.LastRecordID = 0;
  header_.LastAutoIncID = 0;
  header_.RecordCount = 0;
  header_.NextEndingRecord = 1;
  header_.IsDirty = true;
}

// ---------------------------------------------------------------------------
// Field definitions

void TDataFile::RebuildFieldPointers() {
  field_pointers_.clear();
  for (const auto& d : field_definitions_) field_pointers_.push_back(d.get());
}

void TDataFile::FreeFieldDefinitions() {
  field_definitions_.clear();
  field_pointers_.clear();
}

// Checks all limits first, then builds the copies, and only then changes the object. The Offset of
// each definition is taken as given and not computed here, so the caller must have laid out the
// fields to match the computed record length.
void TDataFile::AssignFieldDefinitions(std::span<const TFieldDefinition> definitions) {
  if (definitions.size() > static_cast<std::size_t>(kMaxFieldCount)) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  std::int32_t blob_fields = 0;
  for (const TFieldDefinition& d : definitions) {
    // The counter moves only for BLOB fields, because the type test comes first. The 128th BLOB
    // field passes and the 129th raises.
    if (d.DataType == dtBLOB && ++blob_fields > kMaxBlobFieldCount) {
      RaiseTableError(VEDRIX_BLOBLIMIT);
    }
  }
  const std::int64_t record_length = CalcRecordLength(definitions);
  if (record_length > kMaxRecordLength) RaiseTableError(VEDRIX_RECTOOBIG);

  // The copies are built aside, so an allocation that fails leaves the old definitions and the
  // header untouched. An ExpressionTokens pointer is copied as a pointer: both definitions then
  // refer to the same tree.
  std::vector<std::unique_ptr<TFieldDefinition>> copies;
  copies.reserve(definitions.size());
  for (const TFieldDefinition& d : definitions) copies.push_back(std::make_unique<TFieldDefinition>(d));
  // The old definitions are freed here, which ends the life of every pointer handed out for them.
  // The pointer list has to be rebuilt before it is used again.
  field_definitions_ = std::move(copies);
  RebuildFieldPointers();
  header_.FieldCount = static_cast<std::uint16_t>(definitions.size());
  header_.BlobFieldCount = static_cast<std::uint16_t>(blob_fields);
  header_.RecordLength = static_cast<std::uint16_t>(record_length);
  header_.IsDirty = true;
  fields_are_dirty_ = true;
}

// Needs a header that is already read and, for an enciphered table, a password that is already
// set. The new list is built aside and swapped in at the end, so a read or decipher error leaves
// the old definitions in place.
void TDataFile::ReadFieldDefinitions() {
  const std::size_t count = std::min<std::size_t>(header_.FieldCount, kMaxFieldCount);
  std::vector<std::uint8_t> area(count * kFieldDefinitionSize);
  if (!area.empty()) {
    ReadArea(kDataHeaderSize, area.data(), static_cast<std::int32_t>(area.size()));
    // All definitions together form one cipher area. They have to be deciphered in one call over
    // the whole length, not one by one, to match WriteFieldDefinitions.
    DecryptArea(area.data(), area.size());
  }
  std::vector<std::unique_ptr<TFieldDefinition>> definitions;
  definitions.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto d = std::make_unique<TFieldDefinition>();
    d->DecodeFrom(area.data() + i * kFieldDefinitionSize);
    definitions.push_back(std::move(d));
  }
  field_definitions_ = std::move(definitions);
  RebuildFieldPointers();
  // What is in memory now equals the file, so the next WriteFieldDefinitions has nothing to do.
  // Changes that were not written before this read are lost.
  fields_are_dirty_ = false;
}

bool TDataFile::WriteFieldDefinitions() {
  if (!fields_are_dirty_) return false;
  // The definitions are encoded into a buffer of their own, which is then enciphered in place; the
  // definitions in memory stay readable.
  std::vector<std::uint8_t> area(field_definitions_.size() * kFieldDefinitionSize);
  for (std::size_t i = 0; i < field_definitions_.size(); ++i) {
    field_definitions_[i]->EncodeTo(area.data() + i * kFieldDefinitionSize);
  }
  if (!area.empty()) {
    EncryptArea(area.data(), area.size());
    WriteArea(kDataHeaderSize, area.data(), static_cast<std::int32_t>(area.size()));
  }
  // Cleared after the write, so a write that raises leaves the definitions marked as changed. An
  // empty list writes no bytes but still clears the flag and answers true.
  fields_are_dirty_ = false;
  return true;
}

// Changes header values in memory only. Turning new_encrypted on or off does not convert
// definitions or records already in the file: EncryptArea and DecryptArea simply follow the new
// flag from here on.
void TDataFile::UpdateHeader(std::int32_t new_locale_id, std::uint16_t new_user_major_version,
                             std::uint16_t new_user_minor_version, bool new_encrypted,
                             const TMD5Digest& new_digest, const std::string& new_description,
                             std::int32_t new_index_page_size, std::int32_t new_blob_block_size,
                             std::int32_t new_last_auto_inc_id) {
  header_.LocaleID = new_locale_id;
  header_.UserMajorVersion = new_user_major_version;
  header_.UserMinorVersion = new_user_minor_version;
  header_.Encrypted = new_encrypted;
  header_.Digest = new_digest;
  // Cut to the 100 characters that fit the slot, so Description() answers the same text before the
  // header is written and after it is read back.
  header_.Description = new_description.substr(0, kMaxDescriptionLength);
  header_.IndexPageSize = new_index_page_size;
  header_.BlobBlockSize = new_blob_block_size;
  header_.LastAutoIncID = new_last_auto_inc_id;
  header_.IsDirty = true;
}

// Type, length, data size and offset are left alone, since the records in the file depend on them.
// An index outside 1 to the number of definitions is ignored without an error, the pseudo-field
// indexes -1 and -2 included.
void TDataFile::UpdateFieldDefinitionByPos(std::int32_t field_index, const TFieldDefinition& buffer) {
  if (field_index < 1 || field_index > static_cast<std::int32_t>(field_definitions_.size())) return;
  TFieldDefinition& d = *field_definitions_[static_cast<std::size_t>(field_index - 1)];
  d.FieldNum = buffer.FieldNum;
  d.FieldName = buffer.FieldName;
  d.SubType = buffer.SubType;
  d.Description = buffer.Description;
  d.Required = buffer.Required;
  d.Minimum = buffer.Minimum;
  d.Maximum = buffer.Maximum;
  d.Default = buffer.Default;
  fields_are_dirty_ = true;
}

// Stored fields count from 1, so index 1 answers element 0, and 0 answers nullptr. The caller gets
// the file's own object and not a copy; a change made through it is written only after
// MarkFieldsDirty.
TFieldDefinition* TDataFile::GetFieldDefinitionByPos(std::int32_t field_index) {
  if (field_index == -1) return &record_id_field_;
  if (field_index == -2) return &record_hash_field_;
  if (field_index < 1 || field_index > static_cast<std::int32_t>(field_definitions_.size())) {
    return nullptr;
  }
  return field_definitions_[static_cast<std::size_t>(field_index - 1)].get();
}

TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(std::uint16_t field_num) {
  if (field_num == kRecordIDFieldNum) return &record_id_field_;
  if (field_num == kRecordHashFieldNum) return &record_hash_field_;
  // Numbers follow positions until a field is dropped or moved: the field
  // at the number's position is tried before the search.
  if (field_num >= 1 && field_num <= field_definitions_.size() &&
      field_definitions_[field_num - 1u]->FieldNum == field_num) {
    field_definitions_[field_num - 1u]->FieldPos = field_num;
    return field_definitions_[field_num - 1u].get();
  }
  // After field 2 of four is dropped, the positions hold the numbers 1, 3 and 4. Asking for 3
  // finds number 4 at position 3, so the search runs, finds the field at index 1 and sets its
  // FieldPos to 2.
  for (std::size_t i = 0; i < field_definitions_.size(); ++i) {
    if (field_definitions_[i]->FieldNum == field_num) {
      field_definitions_[i]->FieldPos = static_cast<std::uint16_t>(i + 1);
      return field_definitions_[i].get();
    }
  }
  return nullptr;
}

// The pseudo-fields are compared first, so a stored field with one of their names would not be
// found here. FieldPos is refreshed on the way, without marking the definitions as changed.
TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& name_of_field) {
  if (AnsiSameText(name_of_field, record_id_field_.FieldName)) return &record_id_field_;
  if (AnsiSameText(name_of_field, record_hash_field_.FieldName)) return &record_hash_field_;
  for (std::size_t i = 0; i < field_definitions_.size(); ++i) {
    if (AnsiSameText(field_definitions_[i]->FieldName, name_of_field)) {
      field_definitions_[i]->FieldPos = static_cast<std::uint16_t>(i + 1);
      return field_definitions_[i].get();
    }
  }
  return nullptr;
}

std::uint16_t TDataFile::GetFieldNumber(const std::string& name_of_field) {
  if (AnsiSameText(name_of_field, record_id_field_.FieldName)) return kRecordIDFieldNum;
  if (AnsiSameText(name_of_field, record_hash_field_.FieldName)) return kRecordHashFieldNum;
  for (std::size_t i = 0; i < field_definitions_.size(); ++i) {
    if (AnsiSameText(field_definitions_[i]->FieldName, name_of_field)) {
      // Answers the position and not the stored FieldNum; the two differ once a field has been
      // dropped or moved. Positions start at 1, which leaves 0 free to mean that no field has the
      // name.
      return static_cast<std::uint16_t>(i + 1);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Counters

void TDataFile::SetRecordCount(std::int32_t value) {
  // An unchanged value leaves the dirty flag alone and so does not cause a header write, which
  // would move the stamp and make other processes take the header in again. The other setters do
  // the same.
  if (header_.RecordCount == value) return;
  header_.RecordCount = value;
  header_.IsDirty = true;
}

void TDataFile::IncRecordCount() {
  ++header_.RecordCount;
  header_.IsDirty = true;
}

void TDataFile::DecRecordCount() {
  --header_.RecordCount;
  header_.IsDirty = true;
}

void TDataFile::SetLastRecordID(std::int32_t value) {
  if (header_.LastRecordID == value) return;
  header_.LastRecordID = value;
  header_.IsDirty = true;
}

// The counter is advanced first and the new value is the one handed out, so LastRecordID names the
// ID given out last. It is kept in memory until the header is written.
std::int32_t TDataFile::NextRecordID() {
  header_.LastRecordID = IncrementID(header_.LastRecordID);
  header_.IsDirty = true;
  return header_.LastRecordID;
}

void TDataFile::SetLastAutoIncID(std::int32_t value) {
  if (header_.LastAutoIncID == value) return;
  header_.LastAutoIncID = value;
  header_.IsDirty = true;
}

void TDataFile::SetLastBlobSignature(std::int32_t value) {
  if (header_.LastBlobSignature == value) return;
  header_.LastBlobSignature = value;
  header_.IsDirty = true;
}

std::int32_t TDataFile::NextBlobSignature() {
  header_.LastBlobSignature = IncrementID(header_.LastBlobSignature);
  header_.IsDirty = true;
  return header_.LastBlobSignature;
}

std::int32_t TDataFile::GetNextFreeRecordNumber() const {
  // The answer is the record the next insert will take. With 10 records and an empty chain it is
  // 11, the append position; with a chain headed by 4 it is 4.
  return header_.NextFreeRecord != 0 ? header_.NextFreeRecord : header_.NextEndingRecord;
}

// UpdateStamp and LastUpdated are not put back, nor are the descriptive values. Restoring the
// dirty flag as well means that a header that was clean before the failed change is not written
// because of it.
void TDataFile::RestoreCounters(const TDataHeader& saved) {
  header_.NextFreeRecord = saved.NextFreeRecord;
  header_.NextEndingRecord = saved.NextEndingRecord;
  header_.LastRecordID = saved.LastRecordID;
  header_.LastAutoIncID = saved.LastAutoIncID;
  header_.LastBlobSignature = saved.LastBlobSignature;
  header_.RecordCount = saved.RecordCount;
  header_.IsDirty = saved.IsDirty;
}

void TDataFile::SetNextFreeRecordNumber(std::int32_t value) {
  if (header_.NextFreeRecord == value) return;
  header_.NextFreeRecord = value;
  header_.IsDirty = true;
}

// ---------------------------------------------------------------------------
// Cipher areas

void TDataFile::EncryptArea(void* buffer, std::size_t buffer_size) const {
  if (!header_.Encrypted) return;
  if (password_ == nullptr || !password_->HasCipher()) RaiseTableError(VEDRIX_NOTSUFFTABLERIGHTS);
  password_->Encrypt(buffer, buffer_size);
}

// The counterpart of EncryptArea. It must be given the same area, from the same start and with the
// same length, that was enciphered in one call.
void TDataFile::DecryptArea(void* buffer, std::size_t buffer_size) const {
  if (!header_.Encrypted) return;
  if (password_ == nullptr || !password_->HasCipher()) RaiseTableError(VEDRIX_NOTSUFFTABLERIGHTS);
  password_->Decrypt(buffer, buffer_size);
}

// ---------------------------------------------------------------------------
// Byte-range locks. Record N owns the byte RecordLockByte - N; the table lock
// covers every record byte; semaphores lie below the record range. Numbers
// outside their range are refused, so that no lock strays into another area.

bool TDataFile::LockRecord(std::int32_t record_number) {
  const TEngineSettings& engine = EngineSettings();
  if (record_number < 1 || record_number > engine.RecordLockRange) return false;
  return LockRegion(engine.RecordLockByte - record_number, 1, true);
}

bool TDataFile::UnlockRecord(std::int32_t record_number) {
  const TEngineSettings& engine = EngineSettings();
  if (record_number < 1 || record_number > engine.RecordLockRange) return false;
  return LockRegion(engine.RecordLockByte - record_number, 1, false);
}

bool TDataFile::LockTable() {
  const TEngineSettings& engine = EngineSettings();
  // The region starts at the byte of the highest record and ends at that of record 1. With a lock
  // byte of 5000 and a range of 1000 it covers 4000 to 4999, so it overlaps each single record
  // lock.
  return LockRegion(engine.RecordLockByte - engine.RecordLockRange, engine.RecordLockRange, true);
}

bool TDataFile::UnlockTable() {
  const TEngineSettings& engine = EngineSettings();
  return LockRegion(engine.RecordLockByte - engine.RecordLockRange, engine.RecordLockRange, false);
}

bool TDataFile::LockSemaphore(std::int32_t semaphore_number) {
  const TEngineSettings& engine = EngineSettings();
  if (semaphore_number < 1 || semaphore_number > engine.SemaphoreLockRange) return false;
  return LockRegion(engine.SemaphoreLockByte - semaphore_number, 1, true);
}

bool TDataFile::UnlockSemaphore(std::int32_t semaphore_number) {
  const TEngineSettings& engine = EngineSettings();
  if (semaphore_number < 1 || semaphore_number > engine.SemaphoreLockRange) return false;
  return LockRegion(engine.SemaphoreLockByte - semaphore_number, 1, false);
}

TFileRegion TDataFile::RecordRegion(std::int32_t First, std::int32_t Last) const {
  // The highest record has the lowest byte, so Last gives the start. For records 3 to 7 and a lock
  // byte of 5000 the region starts at 4993 and is 5 bytes long. The length is computed in 64 bits.
  return {EngineSettings().RecordLockByte - Last, std::int64_t{Last} - First + 1};
}

bool TDataFile::RecordLockable(std::int32_t record_number) {
  const TEngineSettings& engine = EngineSettings();
  if (record_number < 1 || record_number > engine.RecordLockRange) return false;
  return RegionLockable(engine.RecordLockByte - record_number, 1);
}

bool TDataFile::TableLockable() {
  const TEngineSettings& engine = EngineSettings();
  return RegionLockable(engine.RecordLockByte - engine.RecordLockRange, engine.RecordLockRange);
}

bool TDataFile::SemaphoreLockable(std::int32_t semaphore_number) {
  const TEngineSettings& engine = EngineSettings();
  if (semaphore_number < 1 || semaphore_number > engine.SemaphoreLockRange) return false;
  return RegionLockable(engine.SemaphoreLockByte - semaphore_number, 1);
}

// ---------------------------------------------------------------------------
// Remote tables

namespace {
constexpr std::int32_t kPasswordInTableInfoVersion = 41600;
}

// The reply is a stream and has to be taken in the order it was packed. The header and definitions
// are collected in locals and assigned only after the last one has arrived, so a short reply
// leaves this file's own header and definitions as they were.
void TDataFile::UnpackStaticTableInfo(TSessionTransport& transport, std::int32_t server_version,
                                      TDataPassword& table_password) {
  std::uint8_t image[kDataHeaderSize];
  if (transport.Unpack(image, kDataHeaderSize) != kDataHeaderSize) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  TDataHeader header;
  header.DecodeFrom(image);
  if (header.FieldCount > kMaxFieldCount) RaiseTableError(VEDRIX_HEADERCORRUPT);
  // An older server sends no password, and its definitions follow the header directly. Reading a
  // string there would consume part of the first definition and shift all that follow.
  if (server_version >= kPasswordInTableInfoVersion) {
    std::string password;
    transport.UnpackString(password);
    table_password.Initialize(password);
  }
  std::vector<std::unique_ptr<TFieldDefinition>> definitions;
  definitions.reserve(header.FieldCount);
  std::uint8_t slot[kFieldDefinitionSize];
  for (std::uint16_t i = 0; i < header.FieldCount; ++i) {
    if (transport.Unpack(slot, kFieldDefinitionSize) != kFieldDefinitionSize) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    // The slot is decoded as received, without DecryptArea: definitions arrive here in plain form,
    // unlike those read from the file.
    auto d = std::make_unique<TFieldDefinition>();
    d->DecodeFrom(slot);
    definitions.push_back(std::move(d));
  }
  header_ = header;
  field_definitions_ = std::move(definitions);
  RebuildFieldPointers();
  fields_are_dirty_ = false;
}

template <class TUnpack>
void TDataFile::TakeVariableTableInfo(TUnpack&& unpack) {
  std::uint8_t item[8];
  // Fetches one item into the shared 8-byte buffer, so each value has to be decoded before the
  // next call. An item that is shorter or longer than expected raises.
  auto take = [&](std::int32_t size) {
    if (unpack(item, size) != size) RaiseTableError(VEDRIX_HEADERCORRUPT);
  };
  take(4);
  const std::int32_t used = DecodeInt32(item);
  take(4);
  const std::int32_t last_auto_inc = DecodeInt32(item);
  take(8);
  const double last_updated = DecodeDouble(item);
  take(4);
  const std::int32_t record_count = DecodeInt32(item);
  // Nothing is assigned before all four items are in, so a broken reply leaves the header whole.
  // The server sends the number of records used: 12 is held as NextEndingRecord 13. The time
  // arrives as a plain date-time and is shifted to the stored form.
  header_.NextEndingRecord = used + 1;
  header_.LastAutoIncID = last_auto_inc;
  header_.LastUpdated = last_updated - kLastUpdatedDelta;
  header_.RecordCount = record_count;
}

void TDataFile::UnpackVariableTableInfo(TSessionTransport& transport) {
  TakeVariableTableInfo(
      [&](void* buffer, std::int32_t size) { return transport.Unpack(buffer, size); });
}

void TDataFile::LocalUnpackVariableTableInfo(TLocalReplySource& data_cursor) {
  TakeVariableTableInfo(
      [&](void* buffer, std::int32_t size) { return data_cursor.LocalUnpack(buffer, size); });
}

// ---------------------------------------------------------------------------
// Block cache answers

std::int32_t TDataFile::BufferBudgetSize() const { return EngineSettings().MaxDataBufferSize; }

std::int32_t TDataFile::BufferBudgetCount() const { return EngineSettings().MaxDataBufferCount; }

TDataFile::TTableLimits TDataFile::TableLimits() const {
  // Without a table object the default limits apply. With one, the settings are fetched once and
  // both limits are read from that same object, so they belong together even if the engine's
  // settings are replaced meanwhile.
  if (data_table_ == nullptr) {
    return {DefaultEngineSettings().MaximumFileSize, DefaultEngineSettings().MaximumNumRecords};
  }
  const TEngineSettingsPtr settings = data_table_->CurrentEngineSettings();
  return {settings->MaximumFileSize, settings->MaximumNumRecords};
}

void TDataFile::CheckAppendBlock() {
  const TTableLimits limits = TableLimits();
  // Checked before the append. With a limit of 1000 records, 999 in use still allow one more and
  // 1000 do not. A file exactly at the size limit passes, so the last append may carry it past
  // that limit.
  if (IOBlocksUsed() >= limits.MaximumNumRecords || FileSize() > limits.MaximumFileSize) {
    RaiseTableError(VEDRIX_TABLEFULL);
  }
}

void TDataFile::BlockAppended() {
  // This is what makes the appended record count as part of the file, as IOBlocksUsed is derived
  // from this field. RecordCount is separate and is left to the caller.
  ++header_.NextEndingRecord;
  header_.IsDirty = true;
}

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(*this); }

// A quarter of the cache, but at least one block: a capacity of 10 gives 2, and a capacity of 3
// gives 1 instead of 0.
std::int32_t TDataFile::GetReadAheadBufferCount() const { return std::max(1, BufferCapacity() / 4); }

// ---------------------------------------------------------------------------
// Free chain

bool TDataFile::AllocateRecord(TBufferCursor* data_cursor, TRecordPin& record) {
  record.Release();
  // A head naming the append position is an empty chain written another way.
  if (header_.NextFreeRecord == IOBlocksUsed() + 1) SetNextFreeRecordNumber(0);
  const std::int32_t head = header_.NextFreeRecord;
  // The head comes from the file and is checked before it is used as a record number. The 0 passed
  // as the second argument says that no record links to it.
  CheckFreeLink(head, 0);
  TRecordPin taken;
  // For an empty chain the number asked for is one past the last record, which makes this an
  // append. On false the pin stays local and empty, and the chain has not been touched.
  if (!GetBuffer(data_cursor, 0, GetNextFreeRecordNumber(), TReadRequest{}, taken)) return false;
  if (head != 0) {
    // The status, the link and the link's range are all checked before the head moves. With head 4
    // linking to 7, record 4 is taken and 7 becomes the head; a link of 0 leaves the chain empty.
    if (taken->Status() != kRecordDeleted) RaiseBuffersCorrupt();
    const std::int32_t next = taken->NextFreeNumber();
    CheckFreeLink(next, head);
    SetNextFreeRecordNumber(next);
  }
  taken->KeepOldImage();
  taken->SetOriginalNumber(taken->Number());
  // The pin is handed over only at the very end. If a check above raises, the local pin goes out
  // of scope and the caller's stays released.
  record = std::move(taken);
  return true;
}

void TDataFile::FreeRecord(TRecord& record) {
  const std::int32_t number = record.Number();
  const std::int32_t head = GetNextFreeRecordNumber();
  // The range test rejects numbers that no record has. Freeing the current head again would make
  // it link to itself, and the chain would never end.
  if (number < 1 || number > IOBlocksUsed() || number == head) RaiseBuffersCorrupt();
  record.KeepOldImage();
  record.SetStatus(kRecordDeleted);
  // An empty chain is stored as link 0, not as the append position that GetNextFreeRecordNumber
  // answers for it. With 10 records and no chain, freeing 6 stores link 0 and head 6; freeing 3
  // next stores link 6 and head 3.
  record.SetNextFreeNumber(head == IOBlocksUsed() + 1 ? 0 : head);
  SetNextFreeRecordNumber(number);
}

bool TDataFile::CountFreeRecords(TBufferCursor* data_cursor, std::int32_t& count) {
  return WalkFreeChain(data_cursor, 0, header_.NextFreeRecord,
                       [](TBuffer& buffer) {
                         auto& record = static_cast<TRecord&>(buffer);
                         // A link is 0 or a record number, so -1 cannot be mistaken for one; it
                         // tells the walk that a record on the chain is not deleted.
                         return record.Status() == kRecordDeleted ? record.NextFreeNumber() : -1;
                       },
                       count);
}

std::int32_t TDataFile::GetReadAheadCount(TBufferCursor* data_cursor, TReadDirection direction) {
  if (data_cursor == nullptr) return 1;
  // The cursor's hint is capped by the read-ahead buffers and never falls below the one block that
  // is needed anyway: a hint of 20 with 8 buffers gives 8, and a hint of 0 gives 1.
  return std::max(1, std::min(data_cursor->ReadAheadHint(direction), ReadAheadBuffers()));
}

void TDataFile::ReadListedAhead(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                                TReadDirection direction) {
  if (data_cursor == nullptr) return;
  // The list is a member reused from call to call, so its contents count only until the next call.
  // Without a cursor there is no order to follow, and when the list comes back empty nothing is
  // read.
  data_cursor->RecordsAhead(direction, ReadAheadBuffers(), listed_ahead_);
  if (!listed_ahead_.empty()) ReadListedBlocks(definition_pos, listed_ahead_);
}

}  // namespace vedrix
