// TDataCursor: the engine's handle on one open table of a database
// directory. Everything that reads or changes records goes through a
// cursor; all cursors of one directory that open the same table share one
// TDataTable, and the cursor keeps what is private to one user of it: its
// names and open flags, its own copies of the field definitions (which a
// result set may replace), its current index description, the update stamps
// it last synchronised with, and its callbacks.
//
// TDataCursor is the part of TCursorInterface (cursor_interface.h) that both
// kinds of cursor share: the names and open flags, the index description,
// the table facts, the guards and the hooks, and the record layout
// (record_layout.h: field definitions and field access on record buffers)
// that Layout() answers. TLocalDataCursor (local_data_cursor.h) and the
// remote cursor (engine/server) build on it; callers hold the interface.
// What this shared part reads of the open table it reads through
// FDefinition (table_definition.h): the local cursor's table headers as
// they stand, or the description a remote open received. Only the local
// cursor has a core table object (FDataTable).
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
#include "engine/core/table_definition.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/cursor_types.h"
#include "engine/cursor/index_description.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/hook.h"
#include "engine/lib/text/locales.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

class TDataCursor : public virtual TCursorInterface,
                    public TSafeObject,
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
  THandle Handle() const final { return TSafeObject::Handle(); }
  TDataDirectory& DataDirectory() const final { return *FDataDirectory; }
  TDataSession& DataSession() const final { return *FDataDirectory->DataSession(); }
  bool IsRemote() const final { return FDataDirectory->IsRemote(); }
  // The table object of a local cursor while open, else nullptr (always on
  // a remote cursor): the cursor's own, for the cursor layer's code.
  TDataTable* DataTable() const { return FDataTable; }
  const std::string& TableName() const final { return FTableName; }
  void SetTableName(const std::string& Value) final;
  const std::string& ErrorTableName() const final { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value) final;
  const std::string& ProperTableName() const final;
  std::string ProperDataDirectoryName() const final { return FDataDirectory->ProperDataDirectoryName(); }

  bool IsOpen() const final { return FIsOpen; }
  bool Exclusive() const final { return FExclusive; }
  void SetExclusive(bool Value) final;
  bool ReadOnly() const final { return FReadOnly; }
  void SetReadOnly(bool Value) final;
  bool MarkedReadOnly() const final { return FMarkedReadOnly; }
  bool ResultSet() const final { return FResultSet; }
  void SetResultSet(bool Value) final { FResultSet = Value; }
  bool SourceTable() const final { return FSourceTable; }
  void SetSourceTable(bool Value) final { FSourceTable = Value; }
  bool Temporary() const final { return FTemporary; }
  void SetTemporary(bool Value) final { FTemporary = Value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool Value) final { FSystemOpen = Value; }
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool Value) { FRepairing = Value; }
  // A repair (not a verify) is opening the table: a missing BLOB file is
  // made anew, empty, instead of failing the open.
  bool RepairRecreatesBlobFile() const { return FRepairRecreatesBlobFile; }
  void SetRepairRecreatesBlobFile(bool Value) { FRepairRecreatesBlobFile = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  // While the structure changes, field look-ups go by FieldNum.
  void SetAlteringStructure(bool Value);
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool Value) final { FNoCursorChangeDetection = Value; }

  // The field definitions and field access on record buffers.
  TRecordLayout& Layout() final { return layout_; }
  const TRecordLayout& Layout() const final { return layout_; }

  std::uint8_t IndexPos() const final { return FIndexPos; }
  bool IsPhysicalNavigation() const final { return FIndexPos == kPhysicalOrder; }
  const TCursorIndexDescription& IndexDescription() const final { return FIndex; }
  bool Bof() const final { return FBOF; }
  bool Eof() const final { return FEOF; }

  // ---- table facts: the open table's, else read from the table file ----------
  std::int32_t LocaleID() final;
  std::uint16_t UserMajorVersion() final;
  std::uint16_t UserMinorVersion() final;
  std::string VersionNum() final;
  std::int32_t BlobBlockSize() final;
  std::int32_t IndexPageSize() final;
  std::int32_t LastAutoIncID() final;
  std::string Description() final;
  double LastUpdated() final;
  bool Encrypted() final;
  std::string Password() final;
  // Data bytes per BLOB block and key bytes per index page.
  std::int32_t BlobBlockBufferSize() { return BlobBlockSize() - kBlockHeaderSize; }
  std::int32_t IndexPageBufferSize() { return IndexPageSize() - kPageHeaderSize; }

  // ---- TDataCursorBase --------------------------------------------------------
  void Reset() override;
  void CheckCallbacks(void* NewClientData) override;

  // ---- guards of the maintenance operations ---------------------------------
  void CheckExclusive() const final;    // 10253
  void CheckNotReadOnly() const final;  // 11013
  void CheckNotOpen() const final;      // 10031
  void CheckTransaction() final;

  const TIndexDefinition& GetIndexDefinition(std::uint8_t CurIndexPos) final;
  TTableInfo TableInfo() const override;
  std::int64_t TableSize() override;
  void MarkAsLiveResult() override;

  // ---- logical field mappings --------------------------------------------------
  // Places computed fields behind the record and fills every field's
  // origin (table.field, field number, database) for a table's own fields.
  void SetDefaultFieldMapping();

  // ---- callbacks ---------------------------------------------------------------
  void SetSteppedProgressCallback(void* ClientData, TSteppedProgressCallback Callback) final;
  void SetLogCallback(void* ClientData, TLogCallback Callback) final;
  void SetProgressCallback(void* ClientData, TProgressCallback Callback) final;
  void SetDataLostCallback(void* ClientData, TDataLostCallback Callback) final;
  // Reports through the installed hooks; nothing without one.
  void DoLog(const std::string& Text) override;
  void DoProgress(std::uint16_t PercentDone) final;

 protected:
  // Raises `Code` with the cursor's table and database names.
  [[noreturn]] void RaiseError(TEngineErrorCode Code, const TErrorContext& Extra = {}) const;
  // Allocates copies of the table's stored definitions as the logical ones
  // (the layout's four Has... flags follow them) and fills their origins.
  void LoadFieldDefinitions();
  void FreeFieldDefinitions() { layout_.Clear(); }
  // Loads the description of index slot `Position` (255: physical order).
  void InternalSetIndexPos(std::uint8_t Position);
  // Fills the origin texts of a table's own field.
  void FillFieldOrigin(TFieldDefinition& Definition) const;
  // Builds the key of index slot `IndexPos` for a record into KeyBuffer
  // (the slot's key size). The table must be open.
  void BuildIndexKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const;
  // Writes the stored default value of every field that has one (not BLOB
  // or computed fields) into a cleared record: the defaults of InitRecord.
  void FillDefaultValues(std::uint8_t* RecordBuffer);
  // A local cursor's open table (null: closed), its description following.
  void SetDataTable(TDataTable* Table) {
    FDataTable = Table;
    FDefinition = Table != nullptr ? &FOpenTableDefinition : nullptr;
  }

  TDataDirectory* FDataDirectory;
  // A local cursor's open table; set through SetDataTable.
  TDataTable* FDataTable = nullptr;
  // What the shared code reads of the open table, null while closed: a
  // local cursor's table headers (FOpenTableDefinition, which reads them at
  // each call), or the description a remote cursor's open received.
  TTableDefinition* FDefinition = nullptr;
  TOpenTableDefinition FOpenTableDefinition{FDataTable};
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

  const TLocaleCharMap* FCharMap = nullptr;
  // The field definitions and record size (the table's, or a mapping).
  TRecordLayout layout_;

  THook<TSteppedProgressCallback> FSteppedProgress;
  THook<TLogCallback> FLog;
  THook<TProgressCallback> FProgress;
  THook<TDataLostCallback> FDataLost;
};

}  // namespace vedrix
