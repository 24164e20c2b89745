// TVEDRIXTable: the component through which programs open one engine table
// by name, read and change its records (everything a TVEDRIXDBDataSet
// offers), choose an index by name or by fields, follow a master dataset,
// read the table's structure and header values, lock it, and run its
// maintenance (create from FieldDefs and IndexDefs, alter, indexes, delete,
// empty, rename, copy, optimise, verify, repair, upgrade, text import and
// export, binary stream; table_maintenance.cc).
//
// Operations that need the table while it is closed use a temporary engine
// cursor that lives for the one call; an open table's own cursor is used
// otherwise. Each such call holds a database flag of the dataset (3 for
// metadata and maintenance, 4 for field definitions, 5 for index
// operations) for its length. Component checks raise EDatabaseError, engine
// failures EVEDRIXEngineError; temporary cursors and flags are released
// either way.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/db_dataset.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/maintenance_events.h"
#include "engine/cursor/table_alter.h"  // TDataLossCause
#include "platform/db/data_link.h"
#include "platform/db/db_stream.h"
#include "platform/db/variant.h"

namespace vedrix {

struct TFieldDefinition;
struct TIndexDefinition;

class TVEDRIXTable : public TVEDRIXDBDataSet {
 public:
  using TProgressEvent = std::function<void(TVEDRIXTable& sender, std::uint16_t percent_done)>;
  using TSteppedProgressEvent =
      std::function<void(TVEDRIXTable& sender, const std::string& step, std::uint16_t percent_done)>;
  using TLogEvent = std::function<void(TVEDRIXTable& sender, const std::string& log_message)>;
  using TDataLostEvent = std::function<void(TVEDRIXTable& sender, TDataLossCause cause,
                                            const std::string& context_info, bool& go_on, bool& stop_asking)>;

  // The header values a create or an alter gives the table.
  struct TTableOptions {
    std::int32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password{};
    std::string Description{};
    std::int32_t IndexPageSize = 4096;
    std::int32_t BlobBlockSize = 512;
    // -1 keeps the current value in an alter.
    std::int32_t LastAutoIncValue = 0;
    // ";"-separated fields of the full-text index (empty: none).
    std::string TextIndexFields{};
    // None: the engine's default stop words (an alter keeps the current).
    const std::vector<std::string>* TextIndexStopWords = nullptr;
    // Empty: the engine's default characters (an alter keeps the current).
    std::string TextIndexSpaceChars{};
    std::string TextIndexIncludeChars{};
  };

  TVEDRIXTable();
  ~TVEDRIXTable() override;

  // ---- properties ---------------------------------------------------------------
  TVEDRIXFieldDefs& FieldDefs() { return *field_defs_; }
  TVEDRIXIndexDefs& IndexDefs() { return *index_defs_; }
  // The platform's definitions the framework makes its fields from.
  TFieldDefs& PlatformFieldDefs() { return TDataSet::FieldDefs(); }
  // Copies `source` into the table's own collection.
  void SetFieldDefs(const TVEDRIXFieldDefs& source);
  void SetIndexDefs(const TVEDRIXIndexDefs& source);
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool value) { store_defs_ = value; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  bool CanModify() const override;
  const std::string& TableName() const { return table_name_; }
  std::string SourceName() const override { return table_name_; }
  // "/" becomes "\"; a path puts its folder into DatabaseName and its file
  // name into TableName. Requires a closed table when the name changes.
  void SetTableName(const std::string& value);
  std::string IndexName() const { return fields_index_ ? std::string() : index_name_; }
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const { return fields_index_ ? index_name_ : std::string(); }
  void SetIndexFieldNames(const std::string& value);
  // The index names of IndexDefs (updated).
  std::vector<std::string> GetIndexNames();
  std::string EngineVersion() const;

  // ---- master-detail -------------------------------------------------------------
  TDataSource* MasterSource() const;
  // Raises "Circular data links are not allowed" for a source linked back
  // to this table.
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  // The master's link fields and this table's fields of the index the link
  // runs on.
  void GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields);
  // Moves this open table to the current record of `table`, another
  // component on the same table ("Source and destination tables are
  // incompatible" otherwise).
  void GotoCurrent(TVEDRIXTable& table);

  // ---- facts of the table --------------------------------------------------------
  bool Exists();
  std::string FullTableName() const;
  std::int64_t TableSize() const;
  int PhysicalRecordCount() const;
  std::string VersionNum();
  std::uint16_t UserMajorVersion();
  std::uint16_t UserMinorVersion();
  std::int32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  std::int32_t IndexPageSize();
  std::int32_t BlobBlockSize();
  std::int32_t LastAutoIncValue();
  std::string TextIndexFields();
  std::vector<std::string> TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();

  // ---- locks (open table) --------------------------------------------------------
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked() const;
  bool LockSemaphore(std::int32_t value);
  bool UnlockSemaphore(std::int32_t value);

  // ---- maintenance (table_maintenance.cc) -----------------------------------------
  // Closed table: creates it from FieldDefs (renumbered 1, 2, ...) and
  // IndexDefs (a primary index moved first).
  void CreateTable(const TTableOptions& options);
  // Closed table: the new structure of FieldDefs and IndexDefs; fields keep
  // their FieldNo (new ones numbered after the highest).
  void AlterTable(const TTableOptions& options, bool suppress_backups);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& desc_fields = {}, TIndexCompression compression = TIndexCompression::icNone,
                bool no_key_statistics = false);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& new_table_name);
  void CopyTable(const std::string& new_database_name, const std::string& new_table_name);
  void OptimizeTable(const std::string& optimize_index_name = {}, bool suppress_backups = false);
  // True when the table was found valid.
  bool VerifyTable();
  bool RepairTable(bool force_index_rebuild = false);
  void UpgradeTable();
  // `fields` (nullptr: every field) names the columns in order; with
  // read_headers the file's first line does.
  void ImportTable(const std::string& file_to_import, char delimiter, bool read_headers,
                   const std::vector<std::string>* fields_to_import, const std::string& date_format,
                   const std::string& time_format, char dec_separator);
  void ExportTable(const std::string& export_to_file, char delimiter, bool write_headers,
                   const std::vector<std::string>* fields_to_export, const std::string& date_format,
                   const std::string& time_format, char dec_separator);
  void LoadFromStream(TStream& source_stream);
  // Replaces the whole content of `dest_stream`.
  void SaveToStream(TStream& dest_stream);

  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress, OnImportProgress,
      OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // ---- provider answers -------------------------------------------------------------
  std::string PSGetTableName() override { return table_name_; }
  void PSSetCommandText(const std::string& text) override;
  // The first unique index whose fields all exist in the dataset (any
  // unique index before the fields exist), else empty.
  std::string PSGetKeyFields() override;
  // The index that orders the table as the provider sees it, or nullptr.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // IndexDefs copied into platform definitions.
  std::vector<std::unique_ptr<TIndexDef>> PSGetIndexDefs() override;
  // With parameters the table opens on the range from them to them: a
  // named one gives the field of its name, an unnamed one the key field at
  // its position. Without, an open table cancels its range. Then the
  // provider reset runs.
  void PSSetParams(const TParams& params) override;

  // ---- for the definition collections ---------------------------------------------
  // Refill from the open or a temporary cursor when not up to date.
  void UpdateFieldDefs();
  void UpdateIndexDefs();

 protected:
  TCursorInterface* CreateHandle() override;
  void CursorOpened() override;
  void InternalInitFieldDefs() override;
  void DoOnNewRecord() override;

 private:
  // Fills FieldDefs (and the platform's definitions with `platform_too`)
  // from the logical fields of `cursor`.
  void FillFieldDefs(TCursorInterface& cursor, bool platform_too);
  void FillIndexDefs(TCursorInterface& cursor);
  // The ";"-joined names of the key fields of `definition`, only the
  // descending ones with `descending_only`; a number is named by the
  // FieldDefs item carrying it, or with `cursor` by that cursor's field.
  std::string KeyFieldNames(const TIndexDefinition& definition, bool descending_only,
                            TCursorInterface* cursor = nullptr) const;
  std::string ResolveIndex(const std::string& value, bool fields_index);
  void SelectIndex(const std::string& value, bool fields_index);
  void ApplyMasterRange(bool move_first);
  void MasterChanged();
  void MasterDisabled();
  void DefsChanged(TDefCollection& collection);
  // The engine's structure of FieldDefs and IndexDefs (table_maintenance.cc).
  void BuildStructure(const TTableOptions& options, std::vector<TFieldDefinition>& fields,
                      std::uint8_t& index_count, std::array<TIndexDefinition, 32>& indexes);
  std::string CopyTargetFolder(const std::string& database_name) const;
  // After the own cursor moved or its indexes changed behind the framework.
  void ResyncOwnCursor();
  void ReselectIndex();
  // Runs one index change of `cursor` (the own one with `own`). When it
  // fails, IndexDefs are read again; the open table follows its cursor only
  // when the cursor changed (its indexes, its index or its range): a
  // refused change leaves the table as it was, with its range, filter and
  // record.
  void RunIndexChange(TCursorInterface& cursor, bool own, const std::function<void()>& change);
  // The maintenance events of one call, bridged to this table's handlers.
  TMaintenanceEvents Events(const TProgressEvent* progress, const TSteppedProgressEvent* stepped,
                            const TLogEvent* log, bool data_lost);

  std::unique_ptr<TVEDRIXFieldDefs> field_defs_;
  std::unique_ptr<TVEDRIXIndexDefs> index_defs_;
  std::unique_ptr<TMasterDataLink> master_link_;
  bool store_defs_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  std::string table_name_;
  std::string index_name_;  // an index name, or a field list with fields_index_
  bool fields_index_ = false;
  bool filling_defs_ = false;  // the table fills the collections itself
};

}  // namespace vedrix
