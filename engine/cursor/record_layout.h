// TRecordLayout: a cursor's view of its records: the logical field
// definitions (the table's own, or the mapping of a result set or cache),
// the length of its record buffers, and the field access on them. Every
// cursor holds one (TDataCursor::Layout()); callers reach field values
// through it whatever kind of cursor they hold.
//
// The logical definitions are the layout's own copies. The physical look-ups
// ask the description of the table the owning cursor has open (read through
// the owner's pointer to it at each call, so they follow the cursor's opens
// and closes): the local table's headers, or what a remote open received.
//
// Guarantees:
// - Every field read or write is bounded by the record length first: a
//   definition whose offset and size do not lie inside the record raises
//   8962 and nothing is read or written.
// - Look-ups of a field that does not exist raise 9985 naming the position,
//   number or name asked for.
// Errors carry the owning cursor's table and database names.
//
// Not copyable (it answers for its owner). Thread-compatible: one thread at
// a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

class TExpToken;
class TTableDefinition;

// Field positions of the two pseudo-fields in the look-ups by position.
inline constexpr std::int32_t kRecordIDFieldPos = -1;
inline constexpr std::int32_t kRecordHashFieldPos = -2;

class TRecordLayout {
 public:
  // The names errors carry (the owner's table and database).
  using TErrorNames = std::function<TErrorContext()>;

  // `Table` is the owner's pointer to the description of its open table
  // (null while closed).
  TRecordLayout(TErrorNames Names, TTableDefinition* const& Table);
  TRecordLayout(const TRecordLayout&) = delete;
  TRecordLayout& operator=(const TRecordLayout&) = delete;

  std::uint16_t FieldCount() const { return static_cast<std::uint16_t>(definitions_.size()); }
  // Length of the record buffers (the stored record plus the room of
  // computed fields).
  std::uint16_t RecordSize() const { return record_size_; }
  void SetRecordSize(std::uint16_t Value) { record_size_ = Value; }
  // The locale of string case mapping and computed fields.
  std::int32_t LocaleID() const { return locale_id_; }
  void SetLocaleID(std::int32_t Value) { locale_id_ = Value; }
  bool HasValidityChecks() const { return has_validity_checks_; }
  bool HasDefaultValues() const { return has_default_values_; }
  bool HasExpressionFields() const { return has_expression_fields_; }
  bool HasAutoIncFields() const { return has_auto_inc_fields_; }
  // While a structure changes, GetFieldDefinition and
  // GetPhysicalFieldDefinition look fields up by FieldNum, not position.
  void SetLookUpByNumber(bool Value) { look_up_by_number_ = Value; }

  // ---- field definitions ------------------------------------------------------
  // The copy at position 1..FieldCount (or -1, -2 for the pseudo-fields);
  // 9985 naming the position otherwise.
  TFieldDefinition* GetFieldDefinitionByPos(std::int32_t FieldIndex);
  // Overwrites the copy at that position (same check).
  void UpdateFieldDefinitionByPos(std::int32_t FieldIndex, const TFieldDefinition& Buffer);
  // The copy with that FieldNum (65535 and 65534 the pseudo-fields); 9985.
  TFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t FieldNum);
  // The first copy whose name equals NameOfField ignoring case; 9985.
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  bool FieldExists(const std::string& NameOfField) const;
  // By position, or by FieldNum while a structure changes.
  TFieldDefinition* GetFieldDefinition(std::int32_t FieldNum);
  // The table's stored definitions (the cursor must be open); 9985 for
  // one that does not exist.
  TFieldDefinition* GetPhysicalFieldDefinitionByPos(std::int32_t FieldIndex);
  TFieldDefinition* GetPhysicalFieldDefinitionByNumber(std::uint16_t FieldNum);
  TFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  TFieldDefinition* GetPhysicalFieldDefinition(std::int32_t FieldNum);
  // The stored definition behind the logical field of that name; nullptr
  // when the logical field has no origin field.
  TFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField);
  // The logical definitions in position order; valid until the next load
  // or mapping.
  std::span<const std::unique_ptr<TFieldDefinition>> Definitions() const { return definitions_; }

  // ---- field values in record buffers ------------------------------------------
  // REQUIRES (all four): RecordBuffer holds RecordSize() bytes (the
  // physical ones: the table's record length). FieldBuffer may be null
  // (IsBlank only, or a null value to write). A definition that does not
  // lie inside the record raises 8962.
  // IsBlank is the inverse of the flag byte (false for the pseudo-fields);
  // with a FieldBuffer the value's DataSize bytes (4 for a BLOB) are copied.
  void GetField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer, void* FieldBuffer,
                bool& IsBlank);
  void GetPhysicalField(std::int32_t FieldNum, const std::uint8_t* RecordBuffer,
                        void* FieldBuffer, bool& IsBlank);
  // Writes a value with the stored normalisation: strings lose trailing
  // blanks (not fixed strings) and take the field's character case, an
  // empty text is stored as null, booleans become 0 or 1, a BLOB slot takes
  // its handle. Computed fields are written only with WriteToExpressions;
  // the pseudo-fields never.
  void PutField(std::int32_t FieldNum, std::uint8_t* RecordBuffer, const void* FieldBuffer,
                bool WriteToExpressions = false, bool BlobEmpty = false);
  void PutPhysicalField(std::int32_t FieldNum, std::uint8_t* RecordBuffer,
                        const void* FieldBuffer, bool BlobEmpty = false);

  // ---- computed fields ------------------------------------------------------------
  // Recomputes every computed field of the record in field order (each sees
  // the fields computed before it); nothing while a computation runs.
  void CalculateExpressionFields(std::uint8_t* RecordBuffer);
  // The evaluator's source of column values: the stored field of the
  // token's number (a computed field of that number when the table has
  // none), strings with their terminating zero, a stored memo or BLOB read
  // whole through the owner's BLOB reader (a memo with its terminating
  // zero; NULL ones as empty values). A computed field of BLOB type holds
  // no BLOB of its own: set, it raises 10000 naming the field. Leaves the
  // token unchanged when called while another read runs.
  bool GetExpressionFieldValue(const std::uint8_t* RecordBuffer, TExpToken* Token);
  // How the owner reads a stored BLOB field of one of its records whole
  // into a node (blob_value.h); without one a set BLOB raises 10000.
  using TBlobReader = std::function<void(const TFieldDefinition& Field, const std::uint8_t* RecordBuffer,
                                         TExpToken& Token)>;
  void SetBlobReader(TBlobReader Reader) { blob_reader_ = std::move(Reader); }

  // ---- loading and mappings --------------------------------------------------------
  // Copies of the open table's stored definitions become the logical ones;
  // the four Has... flags follow them. The owner fills their origins.
  void LoadFromTable();
  // Forgets the logical definitions.
  void Clear();
  // Forgets the definitions, the record size, the locale and the flags
  // (a closed cursor).
  void Reset();
  // Replaces the logical definitions by checked copies of the given ones
  // (result sets, cached updates), computed fields placed behind the record.
  void SetFieldMapping(std::span<const TFieldDefinition> Definitions);
  // Places computed fields behind the stored record (the record size
  // follows).
  void PlaceExpressionFields();
  // The logical definitions for the owner to fill in (origins).
  std::span<std::unique_ptr<TFieldDefinition>> MutableDefinitions() { return definitions_; }

  // ---- record buffer prefix ------------------------------------------------------
  static std::uint8_t GetRecordStatus(const std::uint8_t* Buffer) { return Buffer[0]; }
  static std::int32_t GetRecordNo(const std::uint8_t* Buffer);
  static std::int32_t GetRecordID(const std::uint8_t* Buffer);

  // Raises `Code` with the owner's table and database names.
  [[noreturn]] void RaiseError(TEngineErrorCode Code, const TErrorContext& Extra = {}) const;

 private:
  void ReadFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                      const std::uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank) const;
  void WriteFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                       std::uint8_t* RecordBuffer, const void* FieldBuffer,
                       bool WriteToExpressions, bool BlobEmpty) const;
  // 8962 unless the field's flag byte and value lie inside a record of
  // RecordLength bytes.
  void CheckFieldBounds(const TFieldDefinition& Definition, std::int32_t RecordLength) const;
  // The open table's description; 9985 naming `FieldName` while closed.
  TTableDefinition& OpenTable(const std::string& FieldName) const;

  TErrorNames names_;
  TTableDefinition* const& table_;
  TBlobReader blob_reader_;
  // The logical field definitions, positions 1..FieldCount.
  std::vector<std::unique_ptr<TFieldDefinition>> definitions_;
  std::int32_t locale_id_ = 0;
  std::uint16_t record_size_ = 0;
  bool has_validity_checks_ = false;
  bool has_default_values_ = false;
  bool has_expression_fields_ = false;
  bool has_auto_inc_fields_ = false;
  bool look_up_by_number_ = false;
  bool calculating_fields_ = false;
  // The pseudo-field definitions (prefix offsets, no flag byte).
  TFieldDefinition record_id_field_;
  TFieldDefinition record_hash_field_;
};

}  // namespace vedrix
