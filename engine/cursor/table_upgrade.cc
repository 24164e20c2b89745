// UpgradeTable: a closed table of an older version (0 to 5) converted into
// the current format.
//
// The conversion never changes the old files while it runs. It builds the
// new table, its data, index and BLOB files, under an unused table name in
// the table's folder (a rename cannot move a file between file systems),
// and repairs it there, which builds its index keys. Only when it is
// complete does it take the table's place: older upgrade copies are first
// moved aside, then the replacement with its journal (table_replace.h)
// puts the new table under the name and turns the old files into the
// upgrade copies (".dup", ".iup", ".bup"); the older copies are deleted
// last. A process killed at any moment leaves the old table or the
// upgraded one, which the next open finishes. A failure before the
// replacement leaves the old files as they were and deletes the new ones;
// a failed replacement is finished or undone before the error passes on.
//
// Every count, length and offset read from the old files is checked before
// it is used (old_table_format.h); a damaged old table is refused with the
// corruption error of its file. Enciphered old tables cannot be read here
// at all: the legacy scrambler's key bytes are not known.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/table_version.h"
#include "engine/core/engine_file.h"
#include "engine/core/index_page.h"
#include "engine/core/table_replace.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "engine/cursor/maintenance_progress.h"
#include "engine/cursor/old_table_format.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "engine/lib/text/legacy_value_text.h"
#include "engine/lib/text/locales.h"
#include "platform/ansi_text.h"
#include "platform/sync.h"

namespace vedrix {

using maintenance::NowText;
using maintenance::TStepProgress;

namespace {

const std::string kLatestVersionText = "latest table version ";

// The engine's locale-settings lock as a lockable for RunWithLocaleSettings.
struct TLocaleSettingsLock {
  TDataEngine& Engine;
  void lock() { Engine.LockLocaleSettings(); }
  void unlock() { Engine.UnlockLocaleSettings(); }
};

std::int32_t CurrentYear() {
  std::int32_t year = 0, month = 0, day = 0;
  DecodeDate(CurrentLocalTimeStamp().Date, year, month, day);
  return year;
}

// A file of the upgrade built under a temporary name: deleted again unless
// it was moved into place.
class TTemporaryFile {
 public:
  TTemporaryFile(std::string name, bool in_memory) {
    file_.SetFileName(std::move(name));
    file_.SetInMemory(in_memory);
  }
  ~TTemporaryFile() {
    if (!created_) return;
    try {
      file_.CloseFile();
      if (file_.Exists()) file_.DeleteFile();
    } catch (const std::exception&) {
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  TEngineFile& Create() {
    file_.CreateFile();
    created_ = true;
    return file_;
  }
  TEngineFile& File() { return file_; }
  const std::string& Name() const { return file_.FileName(); }
  // The file now stands for the table: it is no longer deleted.
  void Keep() { created_ = false; }

 private:
  TEngineFile file_;
  bool created_ = false;
};

// Renames the closed file `from` to `to`.
void RenameClosedFile(const std::string& from, const std::string& to, bool in_memory) {
  TEngineFile file;
  file.SetFileName(from);
  file.SetInMemory(in_memory);
  file.RenameFile(to);
}

bool FileExists(const std::string& name, bool in_memory) {
  TEngineFile file;
  file.SetFileName(name);
  file.SetInMemory(in_memory);
  return file.Exists();
}

}  // namespace

// The conversion of one table; see the top of this file.
class TTableUpgrade {
 public:
  explicit TTableUpgrade(TLocalDataCursor& cursor)
      : cursor_(cursor),
        engine_(cursor.DataSession().DataEngine()),
        settings_(cursor.DataDirectory().Settings()),
        table_(cursor.ProperTableName()),
        folder_(cursor.DataDirectory().TableFolder()),
        in_memory_(cursor.DataDirectory().InMemory()) {}

  // Converts and swaps the files in; false when the table needs nothing.
  bool Run();

 private:
  // One of the three files: the old one, its upgrade copy and the new one.
  struct TFileKind {
    std::string Name;         // the table's file
    std::string UpgradeName;  // where the old file goes
    std::unique_ptr<TTemporaryFile> New;
  };

  [[noreturn]] void Fail(TEngineErrorCode code) const {
    engine_.RaiseError(code, {.DatabaseName = cursor_.ProperDataDirectoryName(),
                              .TableName = table_});
  }
  void Check(TEngineErrorCode code) const {
    if (code != 0) Fail(code);
  }
  void Log(const std::string& text) { cursor_.DoLog(text); }
  TStepProgress Step(const std::string& text) {
    return TStepProgress(cursor_, text + table_, cursor_.DataSession().ProgressPercent());
  }
  std::string FileName(const std::string& extension) const {
    return folder_ + cursor_.TableName() + extension;
  }
  // Opens an old file exclusively (nobody may use the table meanwhile).
  std::unique_ptr<TEngineFile> OpenOld(const std::string& name) const;
  // Reads `count` bytes at `offset` of an old file; `code` when the file
  // ends before them.
  void ReadOld(TEngineFile& file, std::int64_t offset, std::uint8_t* buffer, std::int64_t count,
               TEngineErrorCode code) const;
  std::string TemporaryBase() const;

  void ConvertFieldDefinitions();
  void ConvertRecords();
  void ConvertRecord(std::int32_t number, const std::uint8_t* old, std::uint8_t* record);
  void ConvertIndexFile();
  void CopyTextParamPages(TEngineFile& old, const TOldIndexHeader& old_header,
                          TIndexHeader& header);
  void OpenBlobFile();
  void ConvertBlobFile();
  // Repairs the new table under its own name (the index keys are built).
  void RepairBuiltTable();
  // Puts the new table in the old one's place (all or nothing).
  void SwapFiles();

  TLocalDataCursor& cursor_;
  TDataEngine& engine_;
  const TEngineSettings& settings_;  // the directory's
  const std::string table_;
  const std::string folder_;
  const bool in_memory_;
  std::string built_;  // the table name of the new files

  TDataHeader old_header_;   // the old header in current terms
  TDataHeader new_header_;
  std::unique_ptr<TEngineFile> old_data_;
  std::vector<TOldFieldDefinition> fields_;
  std::vector<const TFieldDefinition*> field_pointers_;
  std::unique_ptr<TEngineFile> old_blob_;
  std::optional<TOldBlobReferences> blob_references_;
  TOldBlobHeader old_blob_header_;
  TFileKind data_, index_, blob_;
};

// Converts the closed table of an older version (0 to 5) into the current
// format (table_upgrade.cc; closed, exclusive, writable cursor). The old files stay beside
// it under the upgrade extensions; the closing repair rebuilds the indexes
// and sets the record count and counters. A table already current, or
// newer than the engine, is only logged. An enciphered old table is
// refused with 12035, a damaged one with the corruption error of its file;
// either way, as for every failure before the new files are complete, the
// old files stay as they were and no temporary file is left. The progress
// and log callbacks are removed at the end of a conversion, which answers
// true.
bool TLocalDataCursor::UpgradeTable(bool SendProgress, bool SendLog) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  (void)SendProgress;
  (void)SendLog;
  // A table that needs no upgrade is only logged, and a failed run raises:
  // both keep the caller's hooks.
  if (!TTableUpgrade(*this).Run()) return false;
  DoLog("Upgrade of table " + ProperTableName() + " to version " +
      TableVersionToStr(kTableVersion) + " completed at " + NowText());
  // The progress and log hooks served this conversion only.
  FSteppedProgress = {};
  FLog = {};
  return true;
}

std::unique_ptr<TEngineFile> TTableUpgrade::OpenOld(
    const std::string& name) const {
  auto file = std::make_unique<TEngineFile>();
  file->SetFileName(name);
  file->SetInMemory(in_memory_);
  file->SetExclusive(true);
  file->OpenFile();
  return file;
}

void TTableUpgrade::ReadOld(TEngineFile& file, std::int64_t offset,
                                              std::uint8_t* buffer, std::int64_t count,
                                              TEngineErrorCode code) const {
  if (count < 0 || offset < 0 || offset + count > file.GetSize() || count > INT32_MAX) Fail(code);
  if (file.ReadAt(offset, buffer, static_cast<std::int32_t>(count), true) != count) Fail(code);
}

std::string TTableUpgrade::TemporaryBase() const {
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  for (std::uint32_t n = 0;; ++n) {
    const std::string base = folder_ + prefix + std::to_string(n);
    if (!FileExists(base + settings_.DataTempExtension, in_memory_) &&
        !FileExists(base + settings_.IndexTempExtension, in_memory_) &&
        !FileExists(base + settings_.BlobTempExtension, in_memory_) &&
        !FileExists(base + settings_.DataUpgradeExtension, in_memory_) &&
        !FileExists(base + settings_.IndexUpgradeExtension, in_memory_) &&
        !FileExists(base + settings_.BlobUpgradeExtension, in_memory_)) {
      return base;
    }
  }
}

bool TTableUpgrade::Run() {
  const std::string current = TableVersionToStr(kTableVersion);
  old_data_ = OpenOld(FileName(settings_.DataExtension));
  std::uint8_t bytes[kOldDataHeaderSize] = {};
  const std::int64_t size = old_data_->GetSize();
  if (size < 9) Fail(VEDRIX_BADSIGNATURE);
  const std::uint8_t version = [&] {
    std::uint8_t v = 0;
    ReadOld(*old_data_, 8, &v, 1, VEDRIX_BADSIGNATURE);
    return v;
  }();
  if (version == kTableVersion) {
    Log(table_ + " is already at the highest " + "table version of " + current +
        ", upgrade aborted");
    return false;
  }
  if (!ValidTableVersion(version)) {
    Log(table_ + " is already at a higher " + "table version then the current engine version" +
        ", upgrade aborted");
    return false;
  }
  ReadOld(*old_data_, 0, bytes, kOldDataHeaderSize, VEDRIX_HEADERCORRUPT);
  DecodeOldDataHeader(settings_, bytes, old_header_);
  if (old_header_.Encrypted) {
    engine_.RaiseError(VEDRIX_OLDVERSION,
                       {.DatabaseName = cursor_.ProperDataDirectoryName(),
                        .TableName = table_,
                        .Message = "an enciphered table of an older version cannot be read"});
  }
  Check(CheckOldDataHeader(old_header_));
  if (old_header_.LocaleID != 0 && !IsInstalledLocale(old_header_.LocaleID)) {
    Fail(VEDRIX_CANNOTLOADLDDRV);
  }
  Log("Upgrade of table " + table_ + " to version " + current + " started at " + NowText());

  built_ = UnusedTableName(cursor_.DataDirectory());
  const std::string base = folder_ + built_;
  data_ = {FileName(settings_.DataExtension), FileName(settings_.DataUpgradeExtension),
           std::make_unique<TTemporaryFile>(base + settings_.DataExtension, in_memory_)};
  index_ = {FileName(settings_.IndexExtension), FileName(settings_.IndexUpgradeExtension),
            std::make_unique<TTemporaryFile>(base + settings_.IndexExtension, in_memory_)};
  blob_ = {FileName(settings_.BlobExtension), FileName(settings_.BlobUpgradeExtension),
           std::make_unique<TTemporaryFile>(base + settings_.BlobExtension, in_memory_)};

  if (old_header_.BlobFieldCount > 0) OpenBlobFile();
  ConvertFieldDefinitions();
  ConvertRecords();
  ConvertIndexFile();
  if (old_header_.BlobFieldCount > 0) ConvertBlobFile();
  for (TFileKind* kind : {&data_, &index_, &blob_}) {
    if (kind->New->File().IsOpen()) kind->New->File().CloseFile();
  }
  old_data_.reset();
  old_blob_.reset();
  RepairBuiltTable();
  SwapFiles();

  return true;
}

void TTableUpgrade::ConvertFieldDefinitions() {
  const std::uint8_t version = old_header_.VersionNum;
  const std::int32_t size = OldFieldDefinitionSize(version);
  const std::int32_t count = old_header_.FieldCount;
  std::vector<std::uint8_t> area(static_cast<std::size_t>(count) * size);
  ReadOld(*old_data_, kOldDataHeaderSize, area.data(), static_cast<std::int64_t>(area.size()),
          VEDRIX_HEADERCORRUPT);
  fields_.resize(static_cast<std::size_t>(count));
  std::uint16_t blob_fields = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    TOldFieldDefinition& field = fields_[static_cast<std::size_t>(i)];
    Check(DecodeOldFieldDefinition(area.data() + static_cast<std::size_t>(i) * size, version,
                                   old_header_.RecordLength, field));
    if (field.Definition.FieldNum != i + 1) Fail(VEDRIX_HEADERCORRUPT);
    if (field.Definition.DataType == dtBLOB) ++blob_fields;
  }
  if (blob_fields != old_header_.BlobFieldCount) Fail(VEDRIX_HEADERCORRUPT);

  const auto convert = [&] {
    const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
    const std::int32_t year = CurrentYear();
    for (TOldFieldDefinition& field : fields_) {
      TFieldDefinition& d = field.Definition;
      for (std::string* text : {&d.Minimum, &d.Maximum, &d.Default}) {
        *text = ConvertLegacyValueText(*text, d.DataType, *settings, year);
      }
    }
  };
  TStepProgress progress = Step("Upgrading field definitions for ");
  if (version <= kLastLocaleTextVersion) {
    TLocaleSettingsLock lock{engine_};
    RunWithLocaleSettings(lock, old_header_.LocaleID, convert);
  }

  std::int32_t offset = kRecordPrefixSize;
  for (std::int32_t i = 0; i < count; ++i) {
    TFieldDefinition& d = fields_[static_cast<std::size_t>(i)].Definition;
    if (AnsiSameText(d.FieldName, "RecordID") || AnsiSameText(d.FieldName, "RecordHash")) {
      const std::string renamed = ("_" + d.FieldName).substr(0, kMaxFieldNameLength);
      Log("Field name '" + d.FieldName + "'" + " is a reserved field name and has been changed to " +
          "'" + renamed + "'");
      d.FieldName = renamed;
    }
    d.Offset = static_cast<std::uint16_t>(offset);
    offset += d.DataSize + 1;
    if (offset > kMaxRecordLength) Fail(VEDRIX_RECTOOBIG);
    field_pointers_.push_back(&d);
    progress.Report(i + 1, count);
  }
  progress.Finish();
  const std::int32_t record_length = RoundUpTo8(offset);
  if (record_length > kMaxRecordLength) Fail(VEDRIX_RECTOOBIG);

  new_header_ = old_header_;
  new_header_.VersionNum = kTableVersion;
  new_header_.FileSignature = settings_.SignatureDigest;
  new_header_.RecordLength = static_cast<std::uint16_t>(record_length);
  // The blocks are copied one for one, and every block of a chain but the
  // last is full: a larger block would leave the chains' blocks short of
  // full and the repair would cut them. The size is rounded up to a
  // multiple of 8 only where no BLOB is stored.
  new_header_.BlobBlockSize = old_header_.BlobFieldCount > 0
                                  ? old_header_.BlobBlockSize
                                  : RoundUpTo8(old_header_.BlobBlockSize);
  new_header_.IndexPageSize = kOldIndexPageSize;
  new_header_.RecordCount = 0;
  new_header_.Encrypted = false;
  new_header_.Digest = TMD5Digest{};

  TEngineFile& file = data_.New->Create();
  std::vector<std::uint8_t> image(kDataHeaderSize + static_cast<std::size_t>(count) * kFieldDefinitionSize);
  new_header_.EncodeTo(image.data());
  for (std::int32_t i = 0; i < count; ++i) {
    fields_[static_cast<std::size_t>(i)].Definition.EncodeTo(
        image.data() + kDataHeaderSize + static_cast<std::size_t>(i) * kFieldDefinitionSize);
  }
  file.WriteAt(0, image.data(), static_cast<std::int32_t>(image.size()));
  Log("Field definitions of " + table_ + " upgraded to " + kLatestVersionText +
      TableVersionToStr(kTableVersion));
}

void TTableUpgrade::ConvertRecords() {
  const std::int64_t old_start =
      kOldDataHeaderSize + std::int64_t{old_header_.FieldCount} *
                               OldFieldDefinitionSize(old_header_.VersionNum);
  const std::int32_t records = old_header_.NextEndingRecord - 1;
  const std::int64_t old_length = old_header_.RecordLength;
  if (old_start + records * old_length > old_data_->GetSize()) Fail(VEDRIX_FILECORRUPT);
  const std::int64_t new_start =
      kDataHeaderSize + std::int64_t{new_header_.FieldCount} * kFieldDefinitionSize;
  const std::int32_t new_length = new_header_.RecordLength;
  TEngineFile& file = data_.New->File();
  std::vector<std::uint8_t> old(static_cast<std::size_t>(old_length));
  std::vector<std::uint8_t> record(static_cast<std::size_t>(new_length));
  TStepProgress progress = Step("Upgrading records for ");
  for (std::int32_t number = 1; number <= records; ++number) {
    ReadOld(*old_data_, old_start + (number - 1) * old_length, old.data(), old_length,
            VEDRIX_FILECORRUPT);
    ConvertRecord(number, old.data(), record.data());
    file.WriteAt(new_start + std::int64_t{number - 1} * new_length, record.data(), new_length);
    progress.Report(number, records);
  }
  progress.Finish();
  Log(std::to_string(records) + " records of " + table_ + " upgraded to " + kLatestVersionText +
      TableVersionToStr(kTableVersion));
}

void TTableUpgrade::ConvertRecord(std::int32_t number, const std::uint8_t* old,
                                                    std::uint8_t* record) {
  const std::uint8_t version = old_header_.VersionNum;
  const std::int32_t length = new_header_.RecordLength;
  std::memset(record, 0, static_cast<std::size_t>(length));
  // Status, free chain or original number and RecordID keep their meaning.
  std::memcpy(record, old, kRecordIDOffset + 4);
  std::int32_t blob_position = 0;
  for (const TOldFieldDefinition& field : fields_) {
    const TFieldDefinition& d = field.Definition;
    const std::uint8_t* old_flag = old + field.OldOffset;
    std::uint8_t* flag = record + d.Offset;
    if (d.DataType == dtINTEGER && d.SubType == stAUTOINC) {
      *flag = 1;
      std::memcpy(flag + 1, old_flag + 1, d.DataSize);
    } else if (d.DataType == dtBLOB) {
      ++blob_position;
      *flag = *old_flag;
      std::int32_t reference = DecodeInt32(old_flag + 1);
      std::int32_t block = 0;
      if (!blob_references_->ToBlockNumber(reference, old_blob_header_.NextEndingBlock - 1,
                                           block)) {
        Fail(VEDRIX_MEMOCORRUPT);
      }
      EncodeInt32(flag + 1, block);
      const std::int32_t signature =
          version <= kLastUnsignedBlobVersion
              ? static_cast<std::int32_t>((std::int64_t{number} - 1) * old_header_.BlobFieldCount +
                                          blob_position)
              : DecodeInt32(old_flag + 5);
      EncodeInt32(flag + 5, signature);
    } else if (d.DataType == dtBCD && version <= kLastLocaleTextVersion) {
      *flag = *old_flag;
      if (*flag != 0) {
        Currency value = 0;
        try {
          value = LegacyBCDToCurr(DecodeInt64(old_flag + 1));
        } catch (const std::exception&) {
          Fail(VEDRIX_FILECORRUPT);
        }
        if (!CurrToBCDValue(field.BcdDecimals, value, flag + 1)) Fail(VEDRIX_FILECORRUPT);
      }
    } else {
      *flag = *old_flag;
      std::memcpy(flag + 1, old_flag + 1, d.DataSize);
    }
  }
  vedrix::CanonicalizeRecord(record, length, field_pointers_);
  // The hash leaves the BLOB fields out (CalcRecordHash zeroes them).
  const TMD5Digest hash = vedrix::CalcRecordHash(record, length, field_pointers_, false);
  std::memcpy(record + kRecordHashOffset, hash.data(), hash.size());
}

void TTableUpgrade::ConvertIndexFile() {
  if (!FileExists(index_.Name, in_memory_)) return;
  const std::uint8_t version = old_header_.VersionNum;
  std::unique_ptr<TEngineFile> old = OpenOld(index_.Name);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(OldIndexHeaderSize(version)));
  ReadOld(*old, 0, bytes.data(), static_cast<std::int64_t>(bytes.size()), VEDRIX_HEADERCORRUPT);
  TOldIndexHeader old_header;
  Check(DecodeOldIndexHeader(bytes.data(), version, old_header));
  TStepProgress progress = Step("Upgrading index definitions for ");

  // The checks of a new table size every key for the current format and
  // refuse key fields that name no field.
  std::vector<TFieldDefinition> fields;
  for (const TOldFieldDefinition& field : fields_) fields.push_back(field.Definition);
  TIndexSlots slots = old_header.Slots;
  TTableDefinitionChecker(table_, cursor_.ProperDataDirectoryName())
      .ValidateIndexDefinitions(fields, old_header.IndexCount, slots, kOldIndexPageSize);
  for (std::size_t slot = 0; slot <= old_header.IndexCount; ++slot) {
    slots[slot].KeyDescendingFields.fill(slots[slot].KeyDescending);
  }

  TIndexHeader header;
  header.UpdateStamp = old_header.UpdateStamp;
  header.VersionNum = kIndexFileVersion;
  header.FileSignature = settings_.SignatureDigest;
  header.NextFreePage = 0;
  header.NextEndingPage = 1;
  header.IndexCount = old_header.IndexCount;
  std::vector<std::uint8_t> image(kIndexFileHeaderSize, 0);
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    if (slot > old_header.IndexCount && slot != kTextIndexSlot) continue;
    slots[slot].EncodeTo(image.data() + kIndexHeaderSize + slot * kIndexDefinitionSize);
  }
  TEngineFile& file = index_.New->Create();
  CopyTextParamPages(*old, old_header, header);
  header.EncodeTo(image.data());
  file.WriteAt(0, image.data(), static_cast<std::int32_t>(image.size()));
  progress.Finish();
  Log("Index definitions of " + table_ + " upgraded to " + kLatestVersionText +
      TableVersionToStr(kTableVersion));
}

void TTableUpgrade::CopyTextParamPages(TEngineFile& old,
                                                         const TOldIndexHeader& old_header,
                                                         TIndexHeader& header) {
  if (old_header.FirstTextParamPage == 0) return;
  const std::int64_t pages_in_file = old.GetSize() / kOldIndexPageSize;
  std::vector<std::int32_t> chain;
  for (std::int32_t page = old_header.FirstTextParamPage; page != 0;) {
    // Page 0 is the header; a chain longer than the file has pages loops.
    if (page < 1 || page >= pages_in_file ||
        static_cast<std::int64_t>(chain.size()) >= pages_in_file) {
      Fail(VEDRIX_INDEXCORRUPT);
    }
    chain.push_back(page);
    std::uint8_t next[4];
    ReadOld(old, std::int64_t{page} * kOldIndexPageSize + 7, next, 4, VEDRIX_INDEXCORRUPT);
    page = DecodeInt32(next);
  }
  TEngineFile& file = index_.New->File();
  std::vector<std::uint8_t> page(kOldIndexPageSize);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    ReadOld(old, std::int64_t{chain[i]} * kOldIndexPageSize, page.data(), kOldIndexPageSize,
            VEDRIX_INDEXCORRUPT);
    // A data page of the current format, linked to its new neighbours.
    const auto number = static_cast<std::int32_t>(i + 1);
    page[0] = kPageData;
    EncodeInt32(page.data() + 3, 0);
    EncodeInt32(page.data() + 7, i + 1 < chain.size() ? number + 1 : 0);
    file.WriteAt(kIndexFileHeaderSize + std::int64_t{number - 1} * kOldIndexPageSize, page.data(),
                 kOldIndexPageSize);
  }
  header.DataRootPages[kTextIndexSlot] = 1;
  header.NextEndingPage = static_cast<std::int32_t>(chain.size()) + 1;
}

void TTableUpgrade::OpenBlobFile() {
  old_blob_ = OpenOld(blob_.Name);
  blob_references_.emplace(old_header_.VersionNum, old_header_.BlobBlockSize);
  std::uint8_t bytes[kOldBlobHeaderSize];
  ReadOld(*old_blob_, 0, bytes, kOldBlobHeaderSize, VEDRIX_MEMOCORRUPT);
  Check(blob_references_->DecodeHeader(bytes, old_blob_->GetSize(), old_blob_header_));
}

void TTableUpgrade::ConvertBlobFile() {
  TBlobHeader header;
  header.UpdateStamp = old_blob_header_.UpdateStamp;
  header.VersionNum = kTableVersion;
  header.FileSignature = settings_.SignatureDigest;
  header.NextFreeBlock = old_blob_header_.NextFreeBlock;
  header.NextEndingBlock = old_blob_header_.NextEndingBlock;
  Log("BLOB header of " + table_ + " upgraded to " + kLatestVersionText +
      TableVersionToStr(kTableVersion));
  TEngineFile& file = blob_.New->Create();
  std::uint8_t header_image[kBlobHeaderSize];
  header.EncodeTo(header_image);
  file.WriteAt(0, header_image, kBlobHeaderSize);

  const std::int32_t old_size = old_header_.BlobBlockSize;
  const std::int32_t new_size = new_header_.BlobBlockSize;
  const std::int32_t blocks = header.NextEndingBlock - 1;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(new_size));
  TStepProgress progress = Step("Upgrading BLOB blocks for ");
  for (std::int32_t number = 1; number <= blocks; ++number) {
    std::fill(block.begin(), block.end(), 0);
    ReadOld(*old_blob_, kOldBlobHeaderSize + std::int64_t{number - 1} * old_size, block.data(),
            old_size, VEDRIX_MEMOCORRUPT);
    // Previous and next block first.
    for (const std::size_t at : {std::size_t{0}, std::size_t{4}}) {
      std::int32_t linked = 0;
      if (!blob_references_->ToBlockNumber(DecodeInt32(block.data() + at), blocks, linked)) {
        Fail(VEDRIX_MEMOCORRUPT);
      }
      EncodeInt32(block.data() + at, linked);
    }
    file.WriteAt(kBlobHeaderSize + std::int64_t{number - 1} * new_size, block.data(), new_size);
    progress.Report(number, blocks);
  }
  progress.Finish();
  Log(std::to_string(blocks) + " BLOB blocks of " + table_ + " upgraded to " + kLatestVersionText +
      TableVersionToStr(kTableVersion));
}

void TTableUpgrade::RepairBuiltTable() {
  // The cursor repairs the new table under the new table's name; its log
  // lines name the table being upgraded, and its hooks outlive the repair's
  // close.
  struct TRelay {
    THook<TLogCallback> Log;
    std::string Built;
    std::string Table;
    static void Line(void* data, const std::string& text) {
      auto* relay = static_cast<TRelay*>(data);
      std::string line = text;
      for (std::size_t at = 0; (at = line.find(relay->Built, at)) != std::string::npos;
           at += relay->Table.size()) {
        line.replace(at, relay->Built.size(), relay->Table);
      }
      if (relay->Log.Procedure != nullptr) relay->Log.Procedure(relay->Log.ClientData, line);
    }
  } relay{TMaintenanceAccess::LogHook(cursor_), built_, cursor_.TableName()};
  const TScopeExit restore([&cursor = cursor_, name = cursor_.TableName(),
                            stepped = TMaintenanceAccess::SteppedProgressHook(cursor_),
                            log = TMaintenanceAccess::LogHook(cursor_)] {
    cursor.SetTableName(name);
    cursor.SetSteppedProgressCallback(stepped.ClientData, stepped.Procedure);
    cursor.SetLogCallback(log.ClientData, log.Procedure);
  });
  cursor_.SetTableName(built_);
  if (relay.Log.Procedure != nullptr) cursor_.SetLogCallback(&relay, &TRelay::Line);
  cursor_.RepairTable(false, true, false, false, false, false);
}

void TTableUpgrade::SwapFiles() {
  // Older upgrade copies move aside first: one held by another user stops
  // the upgrade here, before anything of the table moved.
  struct TStep {
    std::string From, To;
  };
  std::vector<TStep> displaced;
  const auto put_back = [&] {
    for (auto step = displaced.rbegin(); step != displaced.rend(); ++step) {
      try {
        RenameClosedFile(step->To, step->From, in_memory_);
      } catch (const std::exception&) {
      }
    }
  };
  try {
    const std::string base = TemporaryBase();
    const std::pair<const TFileKind*, const std::string*> copies[] = {
        {&data_, &settings_.DataUpgradeExtension},
        {&index_, &settings_.IndexUpgradeExtension},
        {&blob_, &settings_.BlobUpgradeExtension}};
    for (const auto& [kind, extension] : copies) {
      if (!FileExists(kind->UpgradeName, in_memory_)) continue;
      RenameClosedFile(kind->UpgradeName, base + *extension, in_memory_);
      displaced.push_back({kind->UpgradeName, base + *extension});
    }
  } catch (...) {
    put_back();
    throw;
  }
  try {
    ReplaceTable(cursor_.DataDirectory(), cursor_.TableName(), built_,
                 UnusedTableName(cursor_.DataDirectory()), TReplacedFiles::kUpgradeCopies);
  } catch (...) {
    // The replacement was finished or undone; undone, the older copies
    // come back.
    if (FileExists(data_.Name, in_memory_) && !FileExists(data_.UpgradeName, in_memory_)) put_back();
    for (TFileKind* kind : {&data_, &index_, &blob_}) {
      if (!FileExists(kind->New->Name(), in_memory_)) kind->New->Keep();
    }
    throw;
  }
  for (TFileKind* kind : {&data_, &index_, &blob_}) kind->New->Keep();
  for (const TStep& step : displaced) {
    try {
      TEngineFile file;
      file.SetFileName(step.To);
      file.SetInMemory(in_memory_);
      file.DeleteFile();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace vedrix
