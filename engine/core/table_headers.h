// TTableHeaders: the headers of a table's three files - reading, checking,
// repairing and clearing them, and what they hold: the counts, sizes and
// update stamps, the field and index definitions, the index roots and the
// free-chain counters, the cache statistics. A part of TDataTable, reached
// as `table.Headers()`; it keeps no state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"
#include "engine/core/index_file.h"

namespace vedrix {

// A forward declaration is enough because this header only keeps a reference. Methods that call
// into the table must therefore be defined in the .cc file, which includes data_table.h.
class TDataTable;

// Thread-compatible, as its table.
class TTableHeaders {
 public:
  // Only binds the references and calls nothing on them. The table and its three file objects must
  // outlive this object.
  TTableHeaders(TDataTable& Table, TDataFile& Data, TIndexFile& Index, TBlobFile& Blob)
      : table_(Table), data_file_(Data), index_file_(Index), blob_file_(Blob) {}
  // A copy would be a second front to the same table and files, not an independent set of headers.
  TTableHeaders(const TTableHeaders&) = delete;
  TTableHeaders& operator=(const TTableHeaders&) = delete;

  // ---- the three headers ----------------------------------------------------
  void ReadHeaders();
  // Leaves out the index file when the table reports it missing, and the blob file when it is
  // unused or not open.
  void CheckHeaders();
  // Every finding is one line to `Log` (may be null).
  void RepairHeaders(THeaderRepairLog* Log, bool VerifyOnly, bool& DataValid,
                     bool& IndexValid, bool& BlobValid);
  void ClearHeaders();
  // Clears the index header alone, with no test that the index file is open; the data and blob
  // headers are untouched.
  void ClearIndexHeader();
  void UpdateDataHeader(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                        std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                        std::int32_t NewLastAutoIncID);

  // ---- counts, sizes, stamps and statistics of the files ----------------
  std::int32_t RecordCount() const { return data_file_.RecordCount(); }
  // Sets the count outright, while IncRecordCount and DecRecordCount move it from its present
  // value. None of the three adds or removes a record here, so the caller keeps the count in step
  // with the records.
  void SetRecordCount(std::int32_t Value) { data_file_.SetRecordCount(Value); }
  void IncRecordCount() { data_file_.IncRecordCount(); }
  void DecRecordCount() { data_file_.DecRecordCount(); }
  std::uint16_t FieldCount() const { return data_file_.FieldCount(); }
  std::uint16_t BlobFieldCount() const { return data_file_.BlobFieldCount(); }
  std::uint8_t IndexCount() const { return index_file_.IndexCount(); }
  bool AutoPrimaryIndex() const { return index_file_.AutoPrimaryIndex(); }
  std::int32_t RecordSize() const { return data_file_.RecordLength(); }
  // This size and IndexPageSize come from the data file, although they describe the other two
  // files. That is why UpdateDataHeader takes both values.
  std::int32_t BlobBlockSize() const { return data_file_.BlobBlockSize(); }
  std::int32_t IndexPageSize() const { return data_file_.IndexPageSize(); }
  std::int32_t LocaleID() const { return data_file_.LocaleID(); }
  bool Encrypted() const { return data_file_.Encrypted(); }
  // Each file has its own update stamp, so the three stamp methods have to be asked separately to
  // learn about the whole table.
  std::int32_t LastDataUpdateStamp() const { return data_file_.LastUpdateStamp(); }
  std::int32_t LastIndexUpdateStamp() const { return index_file_.LastUpdateStamp(); }
  // 0 without BLOB fields.
  std::int32_t LastBlobUpdateStamp() const;
  // The same IOBlocksUsed call serves all three files; the unit is a record here, a page for the
  // index file and a block for the blob file.
  std::int32_t PhysicalRecordsUsed() const { return data_file_.IOBlocksUsed(); }
  std::int32_t PhysicalPagesUsed() const { return index_file_.IOBlocksUsed(); }
  std::int32_t PhysicalBlocksUsed() const;
  std::int64_t DataFileSize() const { return data_file_.FileSize(); }
  std::int64_t IndexFileSize() const { return index_file_.FileSize(); }
  std::int64_t BlobFileSize() const;  // 0 without BLOB fields
  std::uint16_t UserMajorVersion() const { return data_file_.UserMajorVersion(); }
  std::uint16_t UserMinorVersion() const { return data_file_.UserMinorVersion(); }
  std::uint8_t VersionNum() const { return data_file_.VersionNum(); }
  const std::string& Description() const { return data_file_.Description(); }
  double LastUpdated() const { return data_file_.LastUpdated(); }
  std::int32_t RecordBufferSize() const { return data_file_.BufferSize(); }
  std::int32_t IndexPageBufferSize() const { return index_file_.BufferSize(); }
  // Asks the blob file directly, without the BLOB-field and open tests that BlobFileSize makes.
  // The blob cache and read/write counters below do the same.
  std::int32_t BlobBlockBufferSize() const { return blob_file_.BufferSize(); }
  std::int32_t DataCacheHits() const { return data_file_.CacheHits(); }
  std::int32_t DataCacheMisses() const { return data_file_.CacheMisses(); }
  std::int32_t DataReads() const { return data_file_.Reads(); }
  std::int32_t DataWrites() const { return data_file_.Writes(); }
  std::int32_t IndexCacheHits() const { return index_file_.CacheHits(); }
  std::int32_t IndexCacheMisses() const { return index_file_.CacheMisses(); }
  std::int32_t IndexReads() const { return index_file_.Reads(); }
  std::int32_t IndexWrites() const { return index_file_.Writes(); }
  std::int32_t BlobCacheHits() const { return blob_file_.CacheHits(); }
  std::int32_t BlobCacheMisses() const { return blob_file_.CacheMisses(); }
  std::int32_t BlobReads() const { return blob_file_.Reads(); }
  std::int32_t BlobWrites() const { return blob_file_.Writes(); }

  // ---- field and index definitions, roots, counters -----------------------
  TFieldDefinition* GetFieldDefinitionByPos(std::int32_t FieldIndex) {
    return data_file_.GetFieldDefinitionByPos(FieldIndex);
  }
  // Goes by position, as GetFieldDefinitionByPos does. A field number is a separate key, looked up
  // by GetFieldDefinitionByNumber, so the two must not be swapped.
  void UpdateFieldDefinitionByPos(std::int32_t FieldIndex, const TFieldDefinition& Buffer) {
    data_file_.UpdateFieldDefinitionByPos(FieldIndex, Buffer);
  }
  TFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t FieldNum) {
    return data_file_.GetFieldDefinitionByNumber(FieldNum);
  }
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField) {
    return data_file_.GetFieldDefinitionByName(NameOfField);
  }
  std::uint16_t GetFieldNumber(const std::string& NameOfField) {
    return data_file_.GetFieldNumber(NameOfField);
  }
  // Writes the index keys held back first.
  void SetIndexCount(std::uint8_t Value);
  // Hands out a modifiable reference. A change made through it bypasses SetIndexDefinition and
  // UpdateIndexDefinition, and with them the deferred index work they apply first.
  TIndexDefinition& GetIndexDefinition(std::uint8_t CurIndexPos) {
    return index_file_.GetIndexDefinition(CurIndexPos);
  }
  void SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  void UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  bool IndexExists(const std::string& NewName) const { return index_file_.IndexExists(NewName); }
  // Raises what adding Definition would refuse (see TIndexFile), changing
  // nothing.
  void CheckNewIndex(const TIndexDefinition& Definition, bool Primary) const {
    // Primary has to match the call that follows: true before AddPrimaryIndex, false before
    // AddSecondaryIndex. Otherwise the wrong set of conditions is tested.
    if (Primary) {
      index_file_.CheckNewPrimaryIndex(Definition);
    } else {
      index_file_.CheckNewSecondaryIndex(Definition);
    }
  }
  // Goes straight to the index file. Unlike SetIndexCount, neither this nor AddSecondaryIndex nor
  // DeleteIndex applies the deferred index work here.
  void AddPrimaryIndex(const TIndexDefinition& Definition) { index_file_.AddPrimaryIndex(Definition); }
  void AddSecondaryIndex(const TIndexDefinition& Definition) {
    index_file_.AddSecondaryIndex(Definition);
  }
  void DeleteIndex(std::uint8_t CurIndexPos, bool AdjustIndexDefinitions) {
    index_file_.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  }
  std::int32_t GetRootPageNumber(std::uint8_t IndexPos) const {
    return index_file_.GetRootPageNumber(IndexPos);
  }
  void SetRootPageNumber(std::uint8_t IndexPos, std::int32_t Value) {
    index_file_.SetRootPageNumber(IndexPos, Value);
  }
  // A second page number per index position, stored apart from the one GetRootPageNumber returns.
  // Setting one through this class makes no call to set the other.
  std::int32_t GetDataRootPageNumber(std::uint8_t IndexPos) const {
    return index_file_.GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(std::uint8_t IndexPos, std::int32_t Value) {
    index_file_.SetDataRootPageNumber(IndexPos, Value);
  }
  std::int32_t GetNextFreePageNumber() const { return index_file_.GetNextFreePageNumber(); }
  // Each file has its own free chain: pages here, records in the data file, blocks in the blob
  // file. These setters only store the value they are given, so linking the freed item itself is
  // up to the caller.
  void SetNextFreePageNumber(std::int32_t Value) { index_file_.SetNextFreePageNumber(Value); }
  std::int32_t GetLastRecordID() const { return data_file_.LastRecordID(); }
  void SetLastRecordID(std::int32_t Value) { data_file_.SetLastRecordID(Value); }
  // Not const, unlike GetLastRecordID, since it calls a data file method that may change state.
  // Use GetLastRecordID to look at the present value.
  std::int32_t GetNextRecordID() { return data_file_.NextRecordID(); }
  std::int32_t GetLastAutoIncID() const { return data_file_.LastAutoIncID(); }
  void SetLastAutoIncID(std::int32_t Value) { data_file_.SetLastAutoIncID(Value); }
  // Blob signatures are counted by the data file, not the blob file, so they are among the values
  // reached through the data header.
  std::int32_t GetLastBlobSignature() const { return data_file_.LastBlobSignature(); }
  void SetLastBlobSignature(std::int32_t Value) { data_file_.SetLastBlobSignature(Value); }
  std::int32_t GetNextBlobSignature() { return data_file_.NextBlobSignature(); }
  std::int32_t GetNextFreeRecordNumber() const { return data_file_.GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(std::int32_t Value) { data_file_.SetNextFreeRecordNumber(Value); }
  TBlockNumber GetNextFreeBlockNumber() const { return blob_file_.GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(TBlockNumber Value) { blob_file_.SetNextFreeBlockNumber(Value); }
  // Fills the caller's own header object. A copy taken before a change is what RestoreDataCounters
  // needs to take the counters back, so the caller must keep it until then.
  void GetDataHeader(TDataHeader& Header) const { data_file_.GetHeader(Header); }
  // The data header's counters back to a GetDataHeader copy (TDataFile::
  // RestoreCounters).
  void RestoreDataCounters(const TDataHeader& Saved) { data_file_.RestoreCounters(Saved); }
  void GetIndexHeader(TIndexHeader& Header) const { index_file_.GetHeader(Header); }
  // Header stays untouched for a table without BLOB fields.
  void GetBlobHeader(TBlobHeader& Header) const {
    // Tests the data file's field count because TDataTable is incomplete in this header and
    // table_.HasBlobFields() could not be called. A caller should initialise Header first, as it
    // may come back as it was passed in.
    if (data_file_.BlobFieldCount() > 0) blob_file_.GetHeader(Header);
  }

 private:
  // Needed for what the files cannot answer themselves: whether BLOB fields exist, whether the
  // index is missing, the password digest and the deferred index work.
  TDataTable& table_;
  // Const methods can still call non-const ones through these references, so the compiler will not
  // stop a const accessor from changing a file object.
  TDataFile& data_file_;
  TIndexFile& index_file_;
  TBlobFile& blob_file_;
};

}  // namespace vedrix
