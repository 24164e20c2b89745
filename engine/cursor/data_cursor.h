// TDataCursor: the engine's handle on one open table of a database
// directory. Everything that reads or changes records goes through a
// cursor; all cursors of one directory that open the same table share one
// TDataTable, and the cursor keeps what is private to one user of it: its
// names and open flags, its own copies of the field definitions (which a
// result set may replace), its current index description, the update stamps
// it last synchronised with, and its callbacks.
//
// TDataCursor is the interface: the state every branch shares, the field
// access on record buffers and the definition look-ups, which need no
// table files. TLocalDataCursor (local_data_cursor.h) is the local
// implementation; a remote proxy implements the same interface later.
//
// Guarantees:
// - Every field read or write is bounded by the cursor's record length
//   first: a definition whose offset and size do not lie inside the record
//   raises 8962 and nothing is read or written.
// - Look-ups of a field that does not exist raise 9985 naming the position,
//   number or name asked for.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_services.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/index_file.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/hook.h"
#include "engine/lib/text/locales.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

// Field positions of the two pseudo-fields in the look-ups by position.
inline constexpr std::int32_t kRecordIDFieldPos = -1;
inline constexpr std::int32_t kRecordHashFieldPos = -2;
// Index positions: 0 primary, 1-30 secondary, 31 full text, 255 physical
// record order; 128 until an open has chosen one.
inline constexpr std::uint8_t kPhysicalOrder = 255;
inline constexpr std::uint8_t kNoIndexChosen = 128;
// The longest table name a cursor keeps.
inline constexpr std::size_t kMaxTableNameLength = 60;
// Longest origin texts of a field definition.
inline constexpr std::size_t kMaxOriginLength = 100;

// Hooks of long operations: progress in percent, a step text with its
// percentage and a log line (both in hook.h), and the data-lost question
// (Continue and StopAsking by reference; a missing hook counts as
// Continue).
using TProgressCallback = void (*)(void* ClientData, std::uint16_t PercentDone);
using TDataLostCallback = void (*)(void* ClientData, std::uint8_t Cause,
                                   const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);

// The description of the current index, loaded whenever the position
// changes; all empty in physical order.
struct TCursorIndexDescription {
  std::string IndexName;
  std::uint16_t KeySize = 0;
  std::uint8_t KeyFieldCount = 0;
  std::array<std::uint16_t, kMaxKeyFields> KeyFields{};
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  std::uint8_t KeyCompressionType = 0;
  bool NoKeyStatistics = false;
  // The table's physical definition of each key field (nullptr for the
  // pseudo-fields); valid while the table stays open.
  std::array<const TFieldDefinition*, kMaxKeyFields> KeyFieldDefinitions{};
};

class TDataCursor : public TSafeObject,
                    public TDataCursorBase,
                    public TBufferCursor,
                    public THeaderRepairLog {
 public:
  static constexpr THandleType kHandleType = THandleType::Cursor;

  // Registers the cursor with `Owner`; the directory frees cursors still
  // registered when it is freed itself.
  explicit TDataCursor(TDataDirectory& Owner);
  // Unregisters from the directory.
  ~TDataCursor() override;

  // ---- names and facts ------------------------------------------------------
  TDataDirectory& DataDirectory() const { return *FDataDirectory; }
  TDataSession& DataSession() const { return *FDataDirectory->DataSession(); }
  bool IsRemote() const { return FDataDirectory->IsRemote(); }
  // The table object while open, else nullptr.
  TDataTable* DataTable() const { return FDataTable; }
  const std::string& TableName() const { return FTableName; }
  // 10031 while open. Stores the name without folder and data-file
  // extension, cut to 60 characters.
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value);
  // ErrorTableName when set, else TableName: the name every error gives.
  const std::string& ProperTableName() const;
  std::string ProperDataDirectoryName() const { return FDataDirectory->ProperDataDirectoryName(); }

  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool SourceTable() const { return FSourceTable; }
  void SetSourceTable(bool Value) { FSourceTable = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool Value) { FSystemOpen = Value; }
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool Value) { FRepairing = Value; }
  // A repair (not a verify) is opening the table: a missing BLOB file is
  // made anew, empty, instead of failing the open.
  bool RepairRecreatesBlobFile() const { return FRepairRecreatesBlobFile; }
  void SetRepairRecreatesBlobFile(bool Value) { FRepairRecreatesBlobFile = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }

  std::uint16_t FieldCount() const { return FFieldCount; }
  // Length of the cursor's record buffers (the stored record plus the room
  // of computed fields).
  std::uint16_t RecordSize() const { return FRecordSize; }
  bool HasValidityChecks() const { return FHasValidityChecks; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasAutoIncFields() const { return FHasAutoIncFields; }

  std::uint8_t IndexPos() const { return FIndexPos; }
  bool IsPhysicalNavigation() const { return FIndexPos == kPhysicalOrder; }
  const TCursorIndexDescription& IndexDescription() const { return FIndex; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }

  // ---- lifecycle (implementations) -------------------------------------------
  // Opens the table named by TableName. With InitializeOnly the caller has
  // set the table object itself. A failed open closes the cursor fully
  // before the exception propagates.
  virtual void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) = 0;
  // Nothing when closed; otherwise returns the table to the directory and
  // clears the cursor's state.
  virtual void CloseCursor(bool FreeIfTemporary) = 0;

  // The data header in the current layout whatever the table's version, and
  // the table's password (empty when not enciphered). An open cursor
  // answers from its table; a closed one reads the table file, and an
  // enciphered table needs a session password (asking the session's
  // password hook), else 10498.
  virtual std::string GetDataHeader(TDataHeader& Header) = 0;

  // ---- table facts: the open table's, else read from the table file ----------
  std::int32_t LocaleID();
  std::uint16_t UserMajorVersion();
  std::uint16_t UserMinorVersion();
  // The version as text, "1.00" to "4.00".
  std::string VersionNum();
  std::int32_t BlobBlockSize();
  std::int32_t IndexPageSize();
  std::int32_t LastAutoIncID();
  std::string Description();
  // The local date-time of the last header write.
  double LastUpdated();
  bool Encrypted();
  std::string Password();
  // Data bytes per BLOB block and key bytes per index page.
  std::int32_t BlobBlockBufferSize() { return BlobBlockSize() - kBlockHeaderSize; }
  std::int32_t IndexPageBufferSize() { return IndexPageSize() - kPageHeaderSize; }

  // ---- TDataCursorBase --------------------------------------------------------
  void Reset() override;
  void CheckCallbacks(void* NewClientData) override;

  // ---- guards of the maintenance operations ---------------------------------
  void CheckExclusive() const;    // 10253
  void CheckNotReadOnly() const;  // 11013
  void CheckNotOpen() const;      // 10031
  // Commits a running transaction of the directory first (forced flush,
  // locks released) unless the cursor is a result set of a query.
  void CheckTransaction();

  // ---- field definitions ------------------------------------------------------
  // The cursor's copy at position 1..FieldCount (or -1, -2 for the
  // pseudo-fields); 9985 naming the position otherwise.
  TFieldDefinition* GetFieldDefinitionByPos(std::int32_t FieldIndex);
  // Overwrites the copy at that position (same check).
  void UpdateFieldDefinitionByPos(std::int32_t FieldIndex, const TFieldDefinition& Buffer);
  // The copy with that FieldNum (65535 and 65534 the pseudo-fields); 9985.
  TFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t FieldNum);
  // The first copy whose name equals NameOfField ignoring case; 9985.
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  bool FieldExists(const std::string& NameOfField) const;
  // By position, or by FieldNum while the cursor alters the structure.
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
  // The table's index definition of a slot (0 primary, 1-30, 31 full text).
  const TIndexDefinition& GetIndexDefinition(std::uint8_t CurIndexPos);

  // ---- field values in record buffers ------------------------------------------
  // REQUIRES (all four): RecordBuffer holds RecordSize() bytes. FieldBuffer
  // may be null (IsBlank only, or a null value to write). A definition that
  // does not lie inside the record raises 8962.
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
  // none), strings with their terminating zero, NULL BLOBs as empty values.
  // A non-null BLOB cannot be read here yet (10000 naming the field).
  // Leaves the token unchanged when called while another read runs.
  bool GetExpressionFieldValue(const std::uint8_t* RecordBuffer, TExpToken* Token);

  // ---- logical field mappings --------------------------------------------------
  // Replaces the logical definitions by copies of the given ones (result
  // sets, cached updates), computed fields placed behind the record.
  void SetFieldMapping(std::span<const TFieldDefinition> Definitions);
  // Places computed fields behind the record and fills every field's
  // origin (table.field, field number, database) for a table's own fields.
  void SetDefaultFieldMapping();

  // ---- callbacks ---------------------------------------------------------------
  void SetSteppedProgressCallback(void* ClientData, TSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, TLogCallback Callback);
  void SetProgressCallback(void* ClientData, TProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, TDataLostCallback Callback);
  // Reports through the installed hooks; nothing without one.
  void DoLog(const std::string& Text) override;
  void DoProgress(std::uint16_t PercentDone);

  // ---- record buffer prefix ------------------------------------------------------
  static std::uint8_t GetRecordStatus(const std::uint8_t* Buffer) { return Buffer[0]; }
  static std::int32_t GetRecordNo(const std::uint8_t* Buffer);
  static std::int32_t GetRecordID(const std::uint8_t* Buffer);

 protected:
  // Raises `Code` with the cursor's table and database names.
  [[noreturn]] void RaiseError(TEngineErrorCode Code, const TErrorContext& Extra = {}) const;
  // Allocates copies of the table's stored definitions as the logical ones
  // and sets the four Has... flags.
  void LoadFieldDefinitions();
  void FreeFieldDefinitions();
  // Loads the description of index slot `Position` (255: physical order).
  void InternalSetIndexPos(std::uint8_t Position);
  // Fills the origin texts of a table's own field.
  void FillFieldOrigin(TFieldDefinition& Definition) const;
  // Places computed fields behind the record.
  void PlaceExpressionFields();
  // Builds the key of index slot `IndexPos` for a record into KeyBuffer
  // (the slot's key size). The table must be open.
  void BuildIndexKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const;
  // Writes the stored default value of every field that has one (not BLOB
  // or computed fields) into a cleared record: the defaults of InitRecord.
  void FillDefaultValues(std::uint8_t* RecordBuffer);

  TDataDirectory* FDataDirectory;
  TDataTable* FDataTable = nullptr;
  std::string FTableName;
  std::string FErrorTableName;
  std::int32_t FLastDataUpdateStamp = 0;
  std::int32_t FLastIndexUpdateStamp = 0;
  std::int32_t FLastBlobUpdateStamp = 0;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FRepairing = false;
  bool FRepairRecreatesBlobFile = false;
  bool FAlteringStructure = false;
  bool FNoCursorChangeDetection = false;
  bool FBOF = false;
  bool FEOF = false;

  std::uint8_t FIndexPos = kNoIndexChosen;
  TCursorIndexDescription FIndex;

  // The logical field definitions, positions 1..FFieldCount.
  std::vector<std::unique_ptr<TFieldDefinition>> FFieldDefinitions;
  std::int32_t FLocaleID = 0;
  const TLocaleCharMap* FCharMap = nullptr;
  std::uint16_t FFieldCount = 0;
  std::uint16_t FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;
  bool FCalculatingFields = false;

  THook<TSteppedProgressCallback> FSteppedProgress;
  THook<TLogCallback> FLog;
  THook<TProgressCallback> FProgress;
  THook<TDataLostCallback> FDataLost;

 private:
  // The pseudo-field definitions (prefix offsets, no flag byte).
  TFieldDefinition record_id_field_;
  TFieldDefinition record_hash_field_;
  void ReadFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                      const std::uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank) const;
  void WriteFieldValue(const TFieldDefinition& Definition, std::int32_t RecordLength,
                       std::uint8_t* RecordBuffer, const void* FieldBuffer,
                       bool WriteToExpressions, bool BlobEmpty) const;
  // 8962 unless the field's flag byte and value lie inside a record of
  // RecordLength bytes.
  void CheckFieldBounds(const TFieldDefinition& Definition, std::int32_t RecordLength) const;
  // The table object; 9985 naming `FieldName` on a closed cursor.
  TDataTable& OpenTable(const std::string& FieldName) const;
};

}  // namespace vedrix
