// The index file of a table: its 512-byte header (TIndexHeader), the 32
// index definition slots (TIndexDefinition, 768 bytes each) and the pages of
// the B-trees, and TIndexFile, the block cache of that file whose blocks are
// the pages (index_page.h).
//
// File layout (integers little-endian):
//   0        512     the header; a cipher area of its own
//   512      24,576  the 32 definition slots; one cipher area
//   25,088 + (N-1) x IndexPageSize   page N (from 1); each page a cipher area
//
// Slot 0 is the primary index (the automatic primary index on RecordID when
// the table declares none), slots 1 to IndexCount the secondary indexes,
// slot 31 the full-text index "Sys Text". The page size, the cipher and the
// field definitions come from the table's data file, which must be open
// (and its password verified) before the index file opens.
//
// Both records are read and written field by field at their offsets; the
// header's counts are checked before they are used.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/block_cache.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/index_page.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TDataFile;
class TSessionTransport;
class THeaderRepairLog;

inline constexpr std::int32_t kIndexHeaderSize = 512;
inline constexpr std::int32_t kIndexDefinitionSize = 768;
inline constexpr std::int32_t kIndexSlotCount = 32;
// The slot area and where the pages start.
inline constexpr std::int32_t kIndexDefinitionsSize = kIndexSlotCount * kIndexDefinitionSize;  // 24,576
inline constexpr std::int32_t kIndexFileHeaderSize = kIndexHeaderSize + kIndexDefinitionsSize;  // 25,088
inline constexpr std::uint8_t kIndexFileVersion = 6;
inline constexpr std::uint8_t kMaxSecondaryIndexes = 30;
inline constexpr std::uint8_t kTextIndexSlot = 31;
inline constexpr std::int32_t kMaxKeyFields = 128;
// The longest key of any index.
inline constexpr std::int32_t kMaxIndexKeySize = 4106;
inline constexpr std::size_t kMaxIndexNameLength = 60;
// Key field numbers of the two pseudo-fields, and their key sizes (flag
// byte included).
inline constexpr std::uint16_t kKeyFieldRecordID = 65535;
inline constexpr std::uint16_t kKeyFieldRecordHash = 65534;
inline constexpr std::uint16_t kRecordIDKeySize = 5;
inline constexpr std::uint16_t kRecordHashKeySize = 17;
// The full-text index definition.
inline constexpr char kTextIndexName[] = "Sys Text";
inline constexpr std::uint16_t kTextIndexKeySize = 68;
// The name the errors of AddPrimaryIndex give the index.
inline constexpr char kPrimaryIndexErrorName[] = "Primary";

struct TIndexHeader {
  std::int32_t UpdateStamp = 0;                    // 0: +1 on every header write
  std::uint8_t VersionNum = 0;                     // 8
  TMD5Digest FileSignature{};                      // 9: digest of the creating engine's signature
  std::int32_t NextFreePage = 0;                   // 25: head of the free page chain, 0 empty
  std::int32_t NextEndingPage = 0;                 // 29: pages in the file + 1
  std::uint8_t IndexCount = 0;                     // 33: secondary indexes in slots 1..IndexCount
  std::array<std::int32_t, kIndexSlotCount> RootPages{};      // 34
  std::array<std::int32_t, kIndexSlotCount> DataRootPages{};  // 162
  bool IsDirty = false;                            // 290: written as it stands, cleared on read

  static constexpr std::size_t kEncodedLength = kIndexHeaderSize;
  // Writes exactly kEncodedLength bytes, the reserved areas zero.
  void EncodeTo(std::uint8_t* dst) const;
  // Reads kEncodedLength bytes; IsDirty comes back false.
  void DecodeFrom(const std::uint8_t* src);
};

struct TIndexDefinition {
  std::string IndexName;                 // 0: short string, up to 60 characters
  std::uint16_t KeySize = 0;             // 61: bytes of one key
  bool KeyForeign = false;               // 63: carried with the definition
  std::uint8_t KeyForeignRule = 0;       // 64: carried with the definition
  std::string KeyForeignTable;           // 65: short string, carried with the definition
  bool KeyDescending = false;            // 126
  bool KeyCaseInsensitive = false;       // 127
  bool KeyUnique = false;                // 128
  std::uint8_t KeyCompressionType = 0;   // 129: 0 none, 1 duplicate, 2 trailing, 3 full
  std::uint8_t KeyFieldCount = 0;        // 130
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};  // 131: per key position
  std::array<std::uint16_t, kMaxKeyFields> KeyFields{};   // 259: field numbers, end at the first 0
  bool NoKeyStatistics = false;          // 515: branches carry no lower-key counts
  bool IndexChanged = false;             // 516
  bool RemoveIndex = false;              // 517: set by the header repair

  static constexpr std::size_t kEncodedLength = kIndexDefinitionSize;
  // Writes exactly kEncodedLength bytes; names are cut to their slots.
  void EncodeTo(std::uint8_t* dst) const;
  // Reads kEncodedLength bytes. A name length byte above 60 takes that many
  // characters from the bytes that follow inside the 768 bytes, so that the
  // header check sees the over-long name.
  void DecodeFrom(const std::uint8_t* src);

  // The automatic primary index: empty name, unique, key RecordID of 5
  // bytes, no compression.
  static TIndexDefinition AutoPrimary();
};

// Slot 31 of a table without text fields: the text index with no fields.
TIndexDefinition EmptyTextIndex();

class TIndexFile : public TBufferedFile {
 public:
  // `data_file` is the table's data file: page size, cipher and field
  // definitions. REQUIRES: it outlives this object.
  TIndexFile(TBufferedFileTable* data_table, TDataFile& data_file);
  ~TIndexFile() override;

  // Creates the file (exclusive) with cleared header and slots, version 6,
  // the engine's signature digest, NextEndingPage 1, header dirty.
  void CreateFile() override;
  // Opens and checks in this order: page size (8961), version (12035 for a
  // known older one, 12036 otherwise), signature (12036), IndexCount above
  // 30 (8961); then reads the slots and sizes the cache.
  void OpenFile() override;
  // Clears the slots, then closes.
  void CloseFile() override;

  void ReadHeader() override;
  // Writes when forced or dirty, stamp + 1 first.
  bool WriteHeader(bool force_header) override;
  void UpdateHeaderStamp() override;
  // Strict check of header and slots: 8961 at the first fault.
  // Implemented in index_header_check.cc.
  void CheckHeader() override;
  // Verify (changes nothing) or repair the slots in memory; every finding
  // is one line to `log` (may be null). True when nothing was wrong.
  bool RepairHeader(THeaderRepairLog* log, bool verify_only) override;
  // Cuts the pages off and resets the page counters and every root.
  void ClearHeader(bool InPlace = false) override;

  const TIndexHeader& Header() const { return header_; }
  void GetHeader(TIndexHeader& header) const { header = header_; }
  // Takes a header as it stands (the client copy of a remote table); writes
  // nothing.
  void AssignHeader(const TIndexHeader& header) { header_ = header; }
  bool HeaderIsDirty() const { return header_.IsDirty; }
  void MarkHeaderDirty() { header_.IsDirty = true; }

  // ---- definition slots ---------------------------------------------------
  // Reads the slot area; takes slots 0 to IndexCount and 31, clears the rest.
  void ReadIndexDefinitions();
  // Writes slots 0 to IndexCount and 31 (the rest zero) when forced or
  // dirty; true when it wrote.
  bool WriteIndexDefinitions(bool force);
  bool IndexesAreDirty() const { return indexes_are_dirty_; }
  void MarkIndexesDirty() { indexes_are_dirty_ = true; }

  // REQUIRES (all slot operations): index_pos below 32; a larger one raises
  // 8965.
  TIndexDefinition& GetIndexDefinition(std::uint8_t index_pos);
  const TIndexDefinition& GetIndexDefinition(std::uint8_t index_pos) const;
  // Takes name, key size, the key flags, compression, statistics flag and
  // the key fields; clears IndexChanged; the slot's root page becomes 0.
  void SetIndexDefinition(std::uint8_t index_pos, const TIndexDefinition& buffer);
  // Takes only the name and the key fields with their directions.
  void UpdateIndexDefinition(std::uint8_t index_pos, const TIndexDefinition& buffer);
  // The refusals of AddPrimaryIndex, without any change: 9993 when a
  // declared primary index exists, 9487 for more than 128 key fields, 12292
  // for a BLOB key field (all naming the index "Primary").
  void CheckNewPrimaryIndex(const TIndexDefinition& new_index_definition) const;
  // Slot 0 takes the definition after CheckNewPrimaryIndex.
  void AddPrimaryIndex(const TIndexDefinition& new_index_definition);
  // The refusals of AddSecondaryIndex, without any change: 9487 when 30
  // secondary indexes exist or for more than 128 key fields, 10010 for an
  // empty name, 10022 for a bad first character, 10027 for a name in use,
  // 12292 for a BLOB key field.
  void CheckNewSecondaryIndex(const TIndexDefinition& new_index_definition) const;
  // Slot IndexCount + 1 takes the definition after CheckNewSecondaryIndex.
  void AddSecondaryIndex(const TIndexDefinition& new_index_definition);
  // With `adjust_index_definitions` and a secondary slot: the later slots and
  // their roots move down one place and IndexCount drops. Otherwise only the
  // slot's root becomes 0, and slot 0 returns to the automatic primary index.
  void DeleteIndex(std::uint8_t index_pos, bool adjust_index_definitions);
  // Whether slot 0 to IndexCount has this name (case-insensitive).
  bool IndexExists(const std::string& new_name) const;

  std::uint8_t IndexCount() const { return header_.IndexCount; }
  void SetIndexCount(std::uint8_t value);
  // The first key field of slot 0 is RecordID.
  bool AutoPrimaryIndex() const { return definitions_[0].KeyFields[0] == kKeyFieldRecordID; }

  // ---- pages -------------------------------------------------------------------
  std::int32_t GetRootPageNumber(std::uint8_t index_pos) const;
  void SetRootPageNumber(std::uint8_t index_pos, std::int32_t value);
  std::int32_t GetDataRootPageNumber(std::uint8_t index_pos) const;
  void SetDataRootPageNumber(std::uint8_t index_pos, std::int32_t value);
  // NextFreePage, or NextEndingPage when the free chain is empty.
  std::int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(std::int32_t value);
  std::int32_t NextEndingPage() const { return header_.NextEndingPage; }
  // Takes back pages appended since NextEndingPage was `next_ending_page`,
  // for a tree change that failed before anything of it reached the cache:
  // the counter and the header's dirty flag return to the saved values. The
  // appended buffers, still clean, stay cached beyond the end of the file
  // where the next append takes them again.
  void RestorePageCount(std::int32_t next_ending_page, bool header_dirty) {
    header_.NextEndingPage = next_ending_page;
    header_.IsDirty = header_dirty;
  }

  // ---- free chain of pages ------------------------------------------------------
  // Freed pages are chained through their right number, the head in the
  // header; the page freed last is reused first.

  // Takes a page for index slot `index_pos`: the chain's head, or a new
  // page appended at the end when the chain is empty; it comes back pinned
  // in `page`, initialised for the slot (no keys, no links) and dirty.
  // False (nothing taken) when the table read lock found another process's
  // change: start over. A head or link outside the file, a link to itself,
  // or a head that holds keys (a cycle back into pages in use) raises 8965
  // and changes nothing.
  bool AllocatePage(TBufferCursor* data_cursor, std::uint8_t index_pos, TPagePin& page);
  // Puts the pinned page at the chain's head: no keys, its right number the
  // old head (0 when the chain was empty), the head its number. 8965 for a
  // number outside the file or the head itself.
  void FreePage(TPage& page);
  // Walks the chain; `count` answers the pages on it. False when a read
  // found another process's change. 8965 for a link outside the file, a
  // page on the chain that holds keys, or a cycle.
  bool CountFreePages(TBufferCursor* data_cursor, std::int32_t& count);
  // 0, or 1 to IOBlocksUsed when the file has pages.
  bool IsValidPageNumber(std::int32_t page_number) const;

  // ---- table parameters from the data file ------------------------------------
  std::int32_t IndexPageSize() const;
  // The data header's page size can hold a page: its header and at least
  // one byte, with a packed size that fits the page header's 16-bit field.
  // The size lives in the data file, so an index file opened with an
  // unusable one is refused whatever the index file itself holds.
  bool PageSizeUsable() const;
  bool Encrypted() const;
  // One area in place when the table is enciphered; nothing otherwise.
  void EncryptArea(void* buffer, std::size_t buffer_size) const;
  void DecryptArea(void* buffer, std::size_t buffer_size) const;
  TDataFile& DataFile() const { return data_file_; }

  // ---- remote tables --------------------------------------------------------------
  // The header, IndexCount + 1 definitions (slots 0 upward), then slot 31,
  // from a reply. An IndexCount above 30 or an item cut short raises 8961
  // and changes nothing.
  void UnpackStaticTableInfo(TSessionTransport& transport);

  // ---- block cache answers ------------------------------------------------------
  std::int32_t IOBlockSize() const override { return IndexPageSize(); }
  std::int32_t BufferSize() const override { return IndexPageSize() - kPageHeaderSize; }
  std::int32_t HeaderSize() const override { return kIndexFileHeaderSize; }
  std::int32_t IOBlocksUsed() const override { return header_.NextEndingPage - 1; }
  std::int32_t LastUpdateStamp() const override { return header_.UpdateStamp; }
  std::int32_t MRUBuffers() const override { return 2; }
  std::int32_t BufferExpand() const override { return 4; }
  std::int32_t BufferBudgetSize() const override;
  std::int32_t BufferBudgetCount() const override;
  std::int32_t BufferOverhead() const override { return 64; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_INDEXCORRUPT; }
  void CheckAppendBlock() override;
  void BlockAppended() override;
  std::unique_ptr<TBuffer> CreateBuffer() override;
  std::int32_t GetReadAheadBufferCount() const override { return 1; }
  std::int32_t GetReadAheadCount(TBufferCursor*, TReadDirection) override { return 1; }

 private:
  friend class TIndexHeaderChecker;
  void ClearIndexDefinitions();
  void CheckSlot(std::uint8_t index_pos) const;
  // 12292 naming `index_name` when a key field of the definition is a BLOB.
  void CheckKeyFieldTypes(const TIndexDefinition& definition, const std::string& index_name) const;

  TDataFile& data_file_;
  TIndexHeader header_;
  bool indexes_are_dirty_ = false;
  std::array<TIndexDefinition, kIndexSlotCount> definitions_;
};

// Whether a name may start with `c`: a letter, an underscore or a byte from
// 128 to 254.
bool IsIndexNameStart(unsigned char c);

}  // namespace vedrix
