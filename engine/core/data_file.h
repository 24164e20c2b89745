// The data file of a table: its 512-byte header (TDataHeader), the field
// definitions (TFieldDefinition, 768 bytes each, 1 to 1024 of them) and the
// records, and TDataFile, the block cache of that file whose blocks are the
// records (record_buffer.h).
//
// File layout (integers little-endian):
//   0                              512  the header, never enciphered
//   512                    768 x count  the field definitions, in field
//                                       order; one cipher area
//   512 + 768 x count + (N-1) x RecordLength  record N (from 1); each record
//                                       is a cipher area of its own
//
// Both records are read and written field by field at their offsets; nothing
// read from the file is used before its size and its counts are checked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/block_cache.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/cursor_services.h"
#include "engine/core/engine_settings.h"
#include "engine/core/record_buffer.h"
#include "engine/core/table_password.h"
#include "engine/lib/field_types.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TExpToken;
class TSessionTransport;
class THeaderRepairLog;

inline constexpr std::int32_t kDataHeaderSize = 512;
inline constexpr std::int32_t kFieldDefinitionSize = 768;
inline constexpr std::int32_t kMaxFieldCount = 1024;
inline constexpr std::int32_t kMaxBlobFieldCount = 128;
// The format version of the current table files ("4.00"); 0 to 5 are older.
inline constexpr std::uint8_t kTableVersion = 6;
// LastUpdated is stored as the local date-time minus this day count.
inline constexpr double kLastUpdatedDelta = 693594.0;
// Field numbers of the two pseudo-fields of every record.
inline constexpr std::uint16_t kRecordIDFieldNum = 65535;
inline constexpr std::uint16_t kRecordHashFieldNum = 65534;
// Text limits of a definition (characters).
inline constexpr std::size_t kMaxFieldNameLength = 60;
inline constexpr std::size_t kMaxDescriptionLength = 100;

// The data file header. The reserved areas are written as zeros.
struct TDataHeader {
  std::int32_t UpdateStamp = 0;        // 0: +1 on every header write
  std::uint8_t VersionNum = 0;         // 8
  TMD5Digest FileSignature{};          // 9: digest of the creating engine's signature
  std::int32_t NextFreeRecord = 0;     // 25: head of the free chain, 0 when empty
  std::int32_t NextEndingRecord = 0;   // 29: records in the file + 1
  std::int32_t LastRecordID = 0;       // 33
  std::int32_t LastAutoIncID = 0;      // 37
  std::int32_t RecordCount = 0;        // 41: live records
  std::uint16_t RecordLength = 0;      // 45
  std::uint16_t FieldCount = 0;        // 47
  std::uint16_t BlobFieldCount = 0;    // 49
  std::int32_t BlobBlockSize = 0;      // 51
  std::int32_t LastBlobSignature = 0;  // 55
  std::int32_t IndexPageSize = 0;      // 59
  double LastUpdated = 0;              // 63: stored form (local date-time - 693,594)
  std::string Description;             // 71: short string, up to 100 characters
  bool Encrypted = false;              // 172
  TMD5Digest Digest{};                 // 173: enciphered password digest
  std::int32_t LocaleID = 0;           // 189
  std::uint16_t UserMajorVersion = 0;  // 193
  std::uint16_t UserMinorVersion = 0;  // 195
  bool IsDirty = false;                // 197: written as it stands, cleared on read

  static constexpr std::size_t kEncodedLength = 512;
  // Writes exactly kEncodedLength bytes.
  void EncodeTo(std::uint8_t* dst) const;
  // Reads kEncodedLength bytes; IsDirty comes back false.
  void DecodeFrom(const std::uint8_t* src);
};

// One field definition as stored (768 bytes) and as held in memory.
struct TFieldDefinition {
  std::uint16_t FieldNum = 0;          // 0: the 1-based position
  std::string FieldName;               // 2: short string, up to 60 characters
  std::string Description;             // 63: up to 100 characters
  TEngineDataType DataType = dtUNKNOWN;  // 164
  TEngineSubType SubType = stNONE;     // 165
  std::uint16_t Length = 0;            // 166: characters or bytes of types 1, 9, 15
  std::uint8_t Decimals = 0;           // 168: BCD only
  std::uint16_t DataSize = 0;          // 169: value bytes in the record
  std::uint8_t DataDecimals = 0;       // 171
  std::uint16_t Offset = 0;            // 172: record offset of the flag byte
  bool Required = false;               // 174
  std::uint8_t CharCase = 0;           // 175: 0 unchanged, 1 lower, 2 upper
  std::string Minimum;                 // 176: value text, up to 100 characters
  std::string Maximum;                 // 277
  std::string Default;                 // 378
  std::uint8_t Compression = 0;        // 479: zlib level of a BLOB field
  bool ExpressionField = false;        // 480: computed, no room in the record
  // 481: the computed field's expression tree, in memory only; the file
  // holds four zero bytes there. Not owned.
  TExpToken* ExpressionTokens = nullptr;
  bool Hidden = false;                 // 485
  std::string FieldOrigin;             // 486: up to 100 characters
  std::uint16_t OriginFieldNum = 0;    // 587
  std::uint16_t FieldPos = 0;          // 589
  std::string FieldDatabaseOrigin;     // 591: up to 100 characters

  static constexpr std::size_t kEncodedLength = 768;
  // Writes exactly kEncodedLength bytes; texts are cut to their slots.
  void EncodeTo(std::uint8_t* dst) const;
  // Reads kEncodedLength bytes. A length byte larger than its slot reads as
  // the characters the slot holds, except for the name, which takes the
  // length byte's count from the bytes that follow it inside the 768 bytes,
  // so that the header check can see an over-long name.
  void DecodeFrom(const std::uint8_t* src);
};

// What the data file needs of its table object besides the block-cache
// services.
class TDataTableFiles : public TBufferedFileTable {
 public:
  // Called at open for an enciphered table with the header's digest: finds
  // the password that fits (the session's passwords, then its password
  // handler), copies it into the table's password object and answers that
  // object. Raises 10498 when none fits.
  virtual TDataPassword& VerifyDigest(const TMD5Digest& stored_digest) = 0;
  // The engine settings the table's files work with: extensions, buffer
  // budgets and lock layout. Valid while the files are open.
  virtual const TEngineSettings& EngineSettings() const = 0;
  // The engine's settings in force now, whose table-size limits every block
  // append checks: lowering a limit reaches open tables too.
  virtual TEngineSettingsPtr CurrentEngineSettings() const = 0;
};

// The pseudo-definitions of the record prefix's RecordID (bytes 5-8) and
// RecordHash (bytes 9-24), which keys, filters and field look-ups treat as
// fields.
TFieldDefinition RecordIDFieldDefinition();
TFieldDefinition RecordHashFieldDefinition();

class TDataFile : public TBufferedFile {
 public:
  // `data_table` may be null for a file outside a table (tools, tests): an
  // enciphered file then needs its password set with SetTablePassword
  // before it is opened.
  explicit TDataFile(TDataTableFiles* data_table);
  ~TDataFile() override;

  // The settings of the table object (DefaultEngineSettings without one);
  // the index and BLOB files of the table read them here too.
  const TEngineSettings& EngineSettings() const {
    return data_table_ != nullptr ? data_table_->EngineSettings() : DefaultEngineSettings();
  }
  // The table-size limits in force now (see CheckAppendBlock): a block
  // append raises 9479 (table full) once the file has grown past them.
  struct TTableLimits {
    std::int64_t MaximumFileSize;
    std::int32_t MaximumNumRecords;
  };
  TTableLimits TableLimits() const;

  // Creates the file (exclusive) with an empty header of this version and
  // the engine's signature digest, NextEndingRecord 1, header dirty. The
  // caller then assigns the definitions and header values and writes both.
  void CreateFile() override;
  // Opens and checks in this order: version (12035 for a known older one,
  // 12036 otherwise), signature (12036), field count (8961), the password
  // of an enciphered table (10498); then reads the definitions.
  void OpenFile() override;
  void CloseFile() override;

  void ReadHeader() override;
  // Reads the header image and takes it in only when its update stamp (the
  // first field) moved: every header write moves it.
  bool CheckForChanges() override;
  // Writes when forced or dirty: stamp + 1, LastUpdated := now.
  bool WriteHeader(bool force_header) override;
  void UpdateHeaderStamp() override;
  // Strict header check: raises 8961 (15878 for the locale) at the first
  // fault. Records beyond the header's count (whole ones, and part of one at
  // the end) are accepted: an append that never reached its header write
  // left them, and the next append writes over them. Implemented in
  // data_header_check.cc.
  void CheckHeader() override;
  // Verify (never writes) or repair; every finding is one line to `log`
  // (may be null: the findings are then only counted in the result).
  bool RepairHeader(THeaderRepairLog* log, bool verify_only) override;
  // Cuts the records off and resets the counters.
  void ClearHeader(bool InPlace = false) override;

  const TDataHeader& Header() const { return header_; }
  void GetHeader(TDataHeader& header) const { header = header_; }
  // Takes a header as it stands (the client copy of a remote table, whose
  // file lives on the server); writes nothing.
  void AssignHeader(const TDataHeader& header) { header_ = header; }
  // The 512 bytes as they would be written now.
  void GetHeaderImage(std::uint8_t* dst) const { header_.EncodeTo(dst); }
  bool HeaderIsDirty() const { return header_.IsDirty; }
  void MarkHeaderDirty() { header_.IsDirty = true; }

  // ---- definitions --------------------------------------------------------
  // Replaces the definitions by copies, counts the BLOB fields (9498 beyond
  // 128) and computes RecordLength = 25 + sum of (DataSize + 1) over the
  // stored fields, rounded up to 8 (9477 above 65,534). Nothing changes
  // when it raises.
  void AssignFieldDefinitions(std::span<const TFieldDefinition> definitions);
  void ReadFieldDefinitions();
  // Writes the definitions when they changed; true when it wrote.
  bool WriteFieldDefinitions();
  bool FieldsAreDirty() const { return fields_are_dirty_; }
  void MarkFieldsDirty() { fields_are_dirty_ = true; }
  void UpdateHeader(std::int32_t new_locale_id, std::uint16_t new_user_major_version,
                    std::uint16_t new_user_minor_version, bool new_encrypted,
                    const TMD5Digest& new_digest, const std::string& new_description,
                    std::int32_t new_index_page_size, std::int32_t new_blob_block_size,
                    std::int32_t new_last_auto_inc_id);
  // Replaces the number, name, subtype, description, required flag and the
  // three value texts of the definition at `field_index`; the layout stays.
  void UpdateFieldDefinitionByPos(std::int32_t field_index, const TFieldDefinition& buffer);
  // The definitions answered below are owned by the file and stay valid
  // until the definitions are replaced (AssignFieldDefinitions,
  // ReadFieldDefinitions, a re-open) or the file closes.
  // 1 to FieldCount, or -1 (RecordID) and -2 (RecordHash); nullptr else.
  TFieldDefinition* GetFieldDefinitionByPos(std::int32_t field_index);
  // 65535 and 65534 name the pseudo-fields; else the first definition with
  // that number, its FieldPos set; nullptr when none.
  TFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t field_num);
  TFieldDefinition* GetFieldDefinitionByName(const std::string& name_of_field);
  // 65535, 65534, the 1-based position, or 0 when none.
  std::uint16_t GetFieldNumber(const std::string& name_of_field);
  // The definitions in field order.
  std::span<const TFieldDefinition* const> FieldDefinitions() const {
    return {field_pointers_.data(), field_pointers_.size()};
  }

  // ---- counters -----------------------------------------------------------
  std::int32_t RecordCount() const { return header_.RecordCount; }
  void SetRecordCount(std::int32_t value);
  void IncRecordCount();
  void DecRecordCount();
  std::int32_t LastRecordID() const { return header_.LastRecordID; }
  void SetLastRecordID(std::int32_t value);
  // LastRecordID + 1, wrapping from 2,147,483,647 to 1.
  std::int32_t NextRecordID();
  std::int32_t LastAutoIncID() const { return header_.LastAutoIncID; }
  void SetLastAutoIncID(std::int32_t value);
  std::int32_t LastBlobSignature() const { return header_.LastBlobSignature; }
  void SetLastBlobSignature(std::int32_t value);
  std::int32_t NextBlobSignature();
  // The free chain's head, or NextEndingRecord when the chain is empty.
  std::int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(std::int32_t value);

  // Puts the counters of `saved` (a GetHeader copy taken before a change)
  // back: free-chain head, record end, RecordID, auto-increment and BLOB
  // signature counters, record count and the dirty flag. For a record change
  // that failed before any of it reached the file; records appended since
  // stay cached beyond the end, where the next append takes them again.
  void RestoreCounters(const TDataHeader& saved);

  // ---- free chain of records ------------------------------------------------
  // Deleted records are chained through their record-number slot, the head
  // in the header; the record freed last is reused first.

  // Takes a record for an insert: the chain's head, or a new zeroed record
  // appended at the end when the chain is empty. The record comes back
  // pinned in `record`, its OriginalNumber set to its own number; its
  // status and contents are the caller's to write. False (nothing taken)
  // when the table read lock found another process's change: start over.
  // A head or link outside the file, a link to itself, or a head that is
  // not a deleted record (a cycle back into records in use) raises 8962 and
  // changes nothing.
  bool AllocateRecord(TBufferCursor* data_cursor, TRecordPin& record);
  // Puts the pinned record `record` at the chain's head: status deleted,
  // its link the old head (0 when the chain was empty), the head its
  // number. 8962 for a number outside the file or the head itself.
  void FreeRecord(TRecord& record);
  // Walks the chain; `count` answers the records on it. False when a read
  // found another process's change. 8962 for a link outside the file, a
  // record on the chain that is not deleted, or a cycle.
  bool CountFreeRecords(TBufferCursor* data_cursor, std::int32_t& count);

  std::uint16_t FieldCount() const { return header_.FieldCount; }
  std::uint16_t BlobFieldCount() const { return header_.BlobFieldCount; }
  std::int32_t BlobBlockSize() const { return header_.BlobBlockSize; }
  // Header dirty when the value changes.
  void SetBlobBlockSize(std::int32_t value) {
    if (header_.BlobBlockSize == value) return;
    header_.BlobBlockSize = value;
    header_.IsDirty = true;
  }
  std::int32_t IndexPageSize() const { return header_.IndexPageSize; }
  std::int32_t LocaleID() const { return header_.LocaleID; }
  std::uint16_t UserMajorVersion() const { return header_.UserMajorVersion; }
  std::uint16_t UserMinorVersion() const { return header_.UserMinorVersion; }
  std::uint8_t VersionNum() const { return header_.VersionNum; }
  const std::string& Description() const { return header_.Description; }
  std::uint16_t RecordLength() const { return header_.RecordLength; }
  std::int32_t NextEndingRecord() const { return header_.NextEndingRecord; }
  // The local date-time of the last header write.
  double LastUpdated() const { return header_.LastUpdated + kLastUpdatedDelta; }
  bool Encrypted() const { return header_.Encrypted; }
  // The clock WriteHeader stamps LastUpdated from, for a table object whose
  // data file a test cannot derive from: null, the default, is the local
  // date-time now.
  void SetClock(double (*Clock)()) { clock_ = Clock; }

  // ---- enciphering ----------------------------------------------------------
  // The password the file is enciphered with (set at open, or by the table
  // before creating an enciphered table).
  void SetTablePassword(TDataPassword* password) { password_ = password; }
  TDataPassword* TablePassword() const { return password_; }
  // One area in place when the table is enciphered; nothing otherwise.
  // Raises 10498 when the table is enciphered and no password is set.
  void EncryptArea(void* buffer, std::size_t buffer_size) const;
  void DecryptArea(void* buffer, std::size_t buffer_size) const;

  // ---- byte-range locks -----------------------------------------------------
  bool LockRecord(std::int32_t record_number);
  bool UnlockRecord(std::int32_t record_number);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(std::int32_t semaphore_number);
  bool UnlockSemaphore(std::int32_t semaphore_number);
  // The lock bytes of records First..Last (1 <= First <= Last <= the
  // record lock range): higher records lie at lower offsets.
  TFileRegion RecordRegion(std::int32_t First, std::int32_t Last) const;
  // Whether the lock of a record, of the whole table or of a semaphore
  // would be granted now; takes nothing (a waiter's check).
  bool RecordLockable(std::int32_t record_number);
  bool TableLockable();
  bool SemaphoreLockable(std::int32_t semaphore_number);

  // ---- remote tables --------------------------------------------------------
  // The header, (from servers of version 41,600 on) the table password,
  // then the definitions, from a reply.
  void UnpackStaticTableInfo(TSessionTransport& transport, std::int32_t server_version,
                             TDataPassword& table_password);
  // Records used, LastAutoIncID, the last update time and RecordCount. An
  // item of another length raises 8961 and changes nothing.
  void UnpackVariableTableInfo(TSessionTransport& transport);
  // The same four items from a remote cursor's saved reply.
  void LocalUnpackVariableTableInfo(TLocalReplySource& data_cursor);

  // ---- block cache answers ----------------------------------------------------
  std::int32_t IOBlockSize() const override { return header_.RecordLength; }
  std::int32_t BufferSize() const override { return header_.RecordLength; }
  std::int32_t HeaderSize() const override {
    return kDataHeaderSize + kFieldDefinitionSize * header_.FieldCount;
  }
  std::int32_t IOBlocksUsed() const override { return header_.NextEndingRecord - 1; }
  std::int32_t LastUpdateStamp() const override { return header_.UpdateStamp; }
  std::int32_t MRUBuffers() const override { return 4; }
  std::int32_t BufferExpand() const override { return 64; }
  std::int32_t BufferBudgetSize() const override;
  std::int32_t BufferBudgetCount() const override;
  std::int32_t BufferOverhead() const override { return 44; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_FILECORRUPT; }
  void CheckAppendBlock() override;
  void BlockAppended() override;
  std::unique_ptr<TBuffer> CreateBuffer() override;
  std::int32_t GetReadAheadBufferCount() const override;
  std::int32_t GetReadAheadCount(TBufferCursor* data_cursor, TReadDirection direction) override;
  void ReadListedAhead(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                       TReadDirection direction) override;

 protected:
  // The local date-time that WriteHeader stamps (a seam for tests).
  virtual double CurrentDateTime() const;

 private:
  // The four variable items, each item taken by `unpack` (buffer, size),
  // which answers the item's length.
  template <class TUnpack>
  void TakeVariableTableInfo(TUnpack&& unpack);
  void FreeFieldDefinitions();
  void VerifyTablePassword();
  void RebuildFieldPointers();

  TDataTableFiles* data_table_;
  // The cursor's list of records ahead, kept to spare an allocation per miss.
  std::vector<std::int32_t> listed_ahead_;
  TDataHeader header_;
  bool fields_are_dirty_ = false;
  std::vector<std::unique_ptr<TFieldDefinition>> field_definitions_;
  std::vector<const TFieldDefinition*> field_pointers_;
  TFieldDefinition record_id_field_;
  TFieldDefinition record_hash_field_;
  TDataPassword* password_ = nullptr;
  double (*clock_)() = nullptr;
};

// The record length of the definitions: 25 + sum of (DataSize + 1) over the
// fields that are not computed, rounded up to a multiple of 8.
std::int64_t CalcRecordLength(std::span<const TFieldDefinition> definitions);

}  // namespace vedrix
