// The two kinds of table description: the open table's headers, and the
// value a remote open fills.
#include "engine/core/table_definition.h"

#include <string>

#include "engine/core/data_table.h"
#include "engine/core/index_definition_copy.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// The open table's headers

std::span<const TFieldDefinition* const> TOpenTableDefinition::FieldDefinitions() const {
  // table_ is a reference to the owner's pointer variable, so this call, like those below, goes to
  // whichever table that variable names now.
  return table_->DataFile().FieldDefinitions();
}

TFieldDefinition* TOpenTableDefinition::FieldDefinitionByPos(std::int32_t FieldIndex) {
  return table_->Headers().GetFieldDefinitionByPos(FieldIndex);
}

TFieldDefinition* TOpenTableDefinition::FieldDefinitionByNumber(std::uint16_t FieldNum) {
  return table_->Headers().GetFieldDefinitionByNumber(FieldNum);
}

TFieldDefinition* TOpenTableDefinition::FieldDefinitionByName(const std::string& NameOfField) {
  return table_->Headers().GetFieldDefinitionByName(NameOfField);
}

std::uint8_t TOpenTableDefinition::IndexCount() const { return table_->Headers().IndexCount(); }

const TIndexDefinition& TOpenTableDefinition::IndexDefinition(std::uint8_t Slot) const {
  return table_->Headers().GetIndexDefinition(Slot);
}

const TDataHeader& TOpenTableDefinition::DataHeader() const { return table_->DataFile().Header(); }

std::string TOpenTableDefinition::Password() const { return table_->Password(); }

// ---------------------------------------------------------------------------
// The value

TTableDefinitionValue::TTableDefinitionValue()
    : record_id_field_(RecordIDFieldDefinition()), record_hash_field_(RecordHashFieldDefinition()) {}

TTableDefinitionValue::TTableDefinitionValue(const TTableDefinitionValue& Other)
    : header_(Other.header_),
      fields_(Other.fields_),
      indexes_(Other.indexes_),
      index_count_(Other.index_count_),
      read_only_(Other.read_only_),
      record_id_field_(Other.record_id_field_),
      record_hash_field_(Other.record_hash_field_) {
  // field_pointers_ is left out of the initialisers on purpose: the other object's pointers lead
  // into its own fields_ and would dangle once it is destroyed or its fields are replaced.
  RebuildFieldPointers();
}

TTableDefinitionValue& TTableDefinitionValue::operator=(const TTableDefinitionValue& Other) {
  // Returning early here also keeps the field pointers already handed out valid.
  if (this == &Other) return *this;
  header_ = Other.header_;
  fields_ = Other.fields_;
  indexes_ = Other.indexes_;
  index_count_ = Other.index_count_;
  read_only_ = Other.read_only_;
  record_id_field_ = Other.record_id_field_;
  record_hash_field_ = Other.record_hash_field_;
  // Assigning fields_ may move or resize its storage, so the pointers can only be taken after it.
  RebuildFieldPointers();
  return *this;
}

// Makes one pointer per element of fields_, in the same order; it has to run after each step that
// can move or resize that vector. The two pseudo-fields stay out, so FieldDefinitions() lists
// stored fields alone.
void TTableDefinitionValue::RebuildFieldPointers() {
  field_pointers_.clear();
  field_pointers_.reserve(fields_.size());
  for (const TFieldDefinition& field : fields_) field_pointers_.push_back(&field);
}

// Definitions must not view this object's own fields_, because a vector cannot be assigned from
// its own elements. Spans and field pointers obtained earlier are invalid afterwards.
void TTableDefinitionValue::AssignFieldDefinitions(std::span<const TFieldDefinition> Definitions) {
  fields_.assign(Definitions.begin(), Definitions.end());
  RebuildFieldPointers();
}

// index_count_ is not touched here; the caller sets it through SetIndexCount. The error carries
// the slot number as text where an index name would stand.
void TTableDefinitionValue::SetIndexDefinition(std::uint8_t Slot, const TIndexDefinition& Definition) {
  if (Slot >= kIndexSlotCount) {
    GetEngineBase().RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(Slot)});
  }
  TakeIndexDefinition(indexes_[Slot], Definition);
}

const TIndexDefinition& TTableDefinitionValue::IndexDefinition(std::uint8_t Slot) const {
  if (Slot >= kIndexSlotCount) {
    GetEngineBase().RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(Slot)});
  }
  // The slot is not compared with index_count_, so a slot never set gives its value-initialised
  // definition.
  return indexes_[Slot];
}

// Positions count from 1: with five fields, 3 gives fields_[2], while 0, 6 and -3 give nullptr.
TFieldDefinition* TTableDefinitionValue::FieldDefinitionByPos(std::int32_t FieldIndex) {
  if (FieldIndex == -1) return &record_id_field_;
  if (FieldIndex == -2) return &record_hash_field_;
  if (FieldIndex < 1 || FieldIndex > static_cast<std::int32_t>(fields_.size())) return nullptr;
  return &fields_[static_cast<std::size_t>(FieldIndex - 1)];
}

TFieldDefinition* TTableDefinitionValue::FieldDefinitionByNumber(std::uint16_t FieldNum) {
  // Tested before the stored fields, so a stored field with either number is not reachable here.
  if (FieldNum == kRecordIDFieldNum) return &record_id_field_;
  if (FieldNum == kRecordHashFieldNum) return &record_hash_field_;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].FieldNum != FieldNum) continue;
    // A match at i = 2 sets FieldPos to 3, the position FieldDefinitionByPos takes for the same
    // field. Definitions that were not looked up keep the FieldPos they were copied with.
    fields_[i].FieldPos = static_cast<std::uint16_t>(i + 1);
    return &fields_[i];
  }
  return nullptr;
}

TFieldDefinition* TTableDefinitionValue::FieldDefinitionByName(const std::string& NameOfField) {
  // A pseudo-field's name wins over a stored field of the same name; among stored fields the first
  // match wins.
  if (AnsiSameText(NameOfField, record_id_field_.FieldName)) return &record_id_field_;
  if (AnsiSameText(NameOfField, record_hash_field_.FieldName)) return &record_hash_field_;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!AnsiSameText(fields_[i].FieldName, NameOfField)) continue;
    fields_[i].FieldPos = static_cast<std::uint16_t>(i + 1);
    return &fields_[i];
  }
  return nullptr;
}

}  // namespace vedrix
