// TTableDefinition: what the cursor code shared by local and remote cursors
// reads of an open table: the stored field and index definitions and the
// data header (record size, locale and the header's facts). The local
// cursor answers from its table's headers as they stand at the call
// (TOpenTableDefinition): change detection re-reads them when another
// process adds or drops an index, so nothing of them is copied. The remote
// cursor answers from the description its open received
// (TTableDefinitionValue), which the replies' header counters keep up to date.
//
// The key comparer, the index matching, the record layout and the index
// keys of TDataCursor read the table through this and nothing else.
//
// Thread-compatible: one thread at a time (the owning cursor's session).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"

namespace vedrix {

class TDataTable;

class TTableDefinition {
 public:
  virtual ~TTableDefinition() = default;

  // ---- stored field definitions: owned by the description, valid until
  // its definitions are replaced.
  virtual std::span<const TFieldDefinition* const> FieldDefinitions() const = 0;
  // 1 to the field count, or -1 (RecordID) and -2 (RecordHash); nullptr else.
  virtual TFieldDefinition* FieldDefinitionByPos(std::int32_t FieldIndex) = 0;
  // 65535 and 65534 name the pseudo-fields; else the first definition with
  // that number, its FieldPos set; nullptr when none.
  virtual TFieldDefinition* FieldDefinitionByNumber(std::uint16_t FieldNum) = 0;
  // Ignoring case, the pseudo-fields' names included; nullptr when none.
  virtual TFieldDefinition* FieldDefinitionByName(const std::string& NameOfField) = 0;

  // ---- index definitions
  // Slots 0 to IndexCount() hold the primary and secondary indexes.
  virtual std::uint8_t IndexCount() const = 0;
  // Slot 0 to 31 (31: the full-text index).
  virtual const TIndexDefinition& IndexDefinition(std::uint8_t Slot) const = 0;
  bool AutoPrimaryIndex() const { return IndexDefinition(0).KeyFields[0] == kKeyFieldRecordID; }

  // ---- the data header and what it holds
  virtual const TDataHeader& DataHeader() const = 0;
  std::int32_t RecordSize() const { return DataHeader().RecordLength; }
  std::int32_t LocaleID() const { return DataHeader().LocaleID; }
  std::int32_t PhysicalRecordsUsed() const { return DataHeader().NextEndingRecord - 1; }
  std::int32_t LastAutoIncID() const { return DataHeader().LastAutoIncID; }
  double LastUpdated() const { return DataHeader().LastUpdated + kLastUpdatedDelta; }
  // The table's password as this side knows it (empty when it knows none).
  virtual std::string Password() const = 0;
};

// The definitions of a table open on this machine: its headers at the time
// of each call. `Table` is the owner's pointer to its open table, read at
// each call; REQUIRES: set while the description is used.
class TOpenTableDefinition final : public TTableDefinition {
 public:
  explicit TOpenTableDefinition(TDataTable* const& Table) : table_(Table) {}
  TOpenTableDefinition(const TOpenTableDefinition&) = delete;
  TOpenTableDefinition& operator=(const TOpenTableDefinition&) = delete;

  std::span<const TFieldDefinition* const> FieldDefinitions() const override;
  TFieldDefinition* FieldDefinitionByPos(std::int32_t FieldIndex) override;
  TFieldDefinition* FieldDefinitionByNumber(std::uint16_t FieldNum) override;
  TFieldDefinition* FieldDefinitionByName(const std::string& NameOfField) override;
  std::uint8_t IndexCount() const override;
  const TIndexDefinition& IndexDefinition(std::uint8_t Slot) const override;
  const TDataHeader& DataHeader() const override;
  std::string Password() const override;

 private:
  TDataTable* const& table_;
};

// A table's definitions as a value: what a remote open received. The
// header's record length is the stored record's size (the fields are not
// measured again), as the server sent it.
class TTableDefinitionValue final : public TTableDefinition {
 public:
  TTableDefinitionValue();
  TTableDefinitionValue(const TTableDefinitionValue& Other);
  TTableDefinitionValue& operator=(const TTableDefinitionValue& Other);
  // A move keeps the field definitions where they are.
  TTableDefinitionValue(TTableDefinitionValue&&) noexcept = default;
  TTableDefinitionValue& operator=(TTableDefinitionValue&&) noexcept = default;

  // Replaces the field definitions by copies.
  void AssignFieldDefinitions(std::span<const TFieldDefinition> Definitions);
  void AssignDataHeader(const TDataHeader& Header) { header_ = Header; }
  void SetIndexCount(std::uint8_t Value) { index_count_ = Value; }
  // The slot takes the definition as an index file takes one: the
  // foreign-key texts and the repair's marks stay behind. 10022 for a
  // slot past the last one.
  void SetIndexDefinition(std::uint8_t Slot, const TIndexDefinition& Definition);
  // The server marked the table read-only for this client.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }

  std::span<const TFieldDefinition* const> FieldDefinitions() const override { return field_pointers_; }
  TFieldDefinition* FieldDefinitionByPos(std::int32_t FieldIndex) override;
  TFieldDefinition* FieldDefinitionByNumber(std::uint16_t FieldNum) override;
  TFieldDefinition* FieldDefinitionByName(const std::string& NameOfField) override;
  std::uint8_t IndexCount() const override { return index_count_; }
  const TIndexDefinition& IndexDefinition(std::uint8_t Slot) const override;
  const TDataHeader& DataHeader() const override { return header_; }
  // A remote table's password stays with its server.
  std::string Password() const override { return {}; }

 private:
  void RebuildFieldPointers();

  TDataHeader header_{};
  std::vector<TFieldDefinition> fields_;
  std::vector<const TFieldDefinition*> field_pointers_;
  std::array<TIndexDefinition, kIndexSlotCount> indexes_{};
  std::uint8_t index_count_ = 0;
  bool read_only_ = false;
  TFieldDefinition record_id_field_;
  TFieldDefinition record_hash_field_;
};

}  // namespace vedrix
