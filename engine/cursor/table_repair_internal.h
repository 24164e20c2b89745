// What verify and repair share between their source files (table_repair.cc,
// table_repair_blobs.cc): the state of one run and the pieces of the log
// texts.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_progress.h"
#include "engine/cursor/text_index.h"

namespace vedrix {

namespace repair_internal {

inline constexpr std::int32_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

inline std::string Num(std::int64_t value) { return std::to_string(value); }

// "N (logical record ID of ID" - the closing text follows.
inline std::string RecordRef(std::int32_t number, std::int32_t id) {
  return Num(number) + " (logical record ID of " + Num(id);
}

// The reads of the repair's passes, which walk records (and mostly BLOB
// blocks) in physical order: the table read lock through the cursor, and
// read-ahead of the blocks the pass will want next.
class TRepairReader final : public TBufferCursor {
 public:
  TRepairReader(TLocalDataCursor& cursor, std::int32_t ahead) : cursor_(cursor), ahead_(ahead) {}
  bool TryReadLockTable() override { return static_cast<TBufferCursor&>(cursor_).TryReadLockTable(); }
  std::int32_t ReadAheadHint(TReadDirection /*direction*/) override { return ahead_; }
  void SetAhead(std::int32_t ahead) { ahead_ = ahead; }

 private:
  TLocalDataCursor& cursor_;
  std::int32_t ahead_;
};

}  // namespace repair_internal

// What the BLOB file shows of the block size the data header names.
struct TBlockSizeVerdict {
  enum class TKind {
    // The header's size stands: the file agrees with it, or nothing in
    // the file can say otherwise.
    Confirmed,
    // The file shows another size (Size), and no record's value reads at
    // the header's.
    Shown,
    // The header's size disagrees with the file, and the file shows no
    // single size that every value reads at.
    Unknown,
  };
  TKind Kind = TKind::Confirmed;
  std::int32_t Size = 0;
};

// What one run of RepairTable carries from step to step.
struct TRepairRun {
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
  bool Result = true;
  // The running verdict on the indexes.
  bool IndexValid = true;
  // Slot 31 has key fields.
  bool HasTextIndex = false;
  // The open made an empty BLOB file for a missing one: the record pass
  // empties every BLOB field and counts the values lost.
  bool BlobFileRecreated = false;
  std::int64_t BlobValuesLost = 0;
  std::int32_t LargestID = 0;
  // The largest ID seen below the largest integer.
  std::int32_t LargestIDBelowMax = 0;
  // The records the pass checks: the header's count, held to the records
  // the file holds (verify reads a damaged header as it stands).
  std::int32_t RecordsUsed = 0;
  // The BLOB blocks the chains may use: the header's count, held to the
  // blocks the BLOB file holds (likewise).
  std::int32_t BlocksUsed = 0;
  std::int32_t LargestAutoInc = 0;
  std::int32_t LiveCount = 0;
  // The IDs verify would hand out (verify assigns them in memory only).
  std::int32_t VerifyNextID = 0;
  // Records the run brought back from the free chain (by record number).
  std::vector<bool> Resurrected;
  // The trees of slots 0 .. IndexCount, and of the full-text slot.
  std::vector<std::unique_ptr<TIndexTree>> Trees;
  std::unique_ptr<TIndexTree> TextTree;
  // The full-text keys the live records give.
  std::int64_t TextKeyCount = 0;
  // What the leaves of slot 0 .. IndexCount hold, by record number.
  struct TLeafKeys {
    std::size_t KeySize = 0;
    std::vector<std::uint8_t> Keys;  // KeySize bytes per record number
    std::vector<bool> Present;
  };
  std::vector<TLeafKeys> LeafKeys;
  // The full-text slot's leaf entries in key order.
  std::vector<std::pair<TTextWordKey, std::int32_t>> TextEntries;
  // The image of the record being checked, and its least size.
  std::vector<std::uint8_t> Image;
  std::size_t ImageSize = 0;
  // The BLOB blocks the chains of the records checked so far hold, by block
  // number; the walk of a chain marks the blocks it meets with its stamp.
  std::vector<bool> BlockOwned;
  std::vector<std::uint32_t> BlockSeen;
  std::uint32_t ChainStamp = 0;
  // The stored bytes of the compressed BLOB value being checked.
  std::vector<std::uint8_t> BlobBytes;

  // The text with ", error fixed" in repair mode.
  std::string Fixed(const std::string& text) const {
    return VerifyOnly ? text : text + ", error fixed";
  }
  // The close of a record reference: ")" or "), error fixed".
  const char* Close() const { return VerifyOnly ? ")" : "), error fixed"; }
};

// TTableRepair: verify and repair of a closed table (the cursor's
// RepairTable forwards here; tests ask it for the BLOB space). It works
// through the cursor's public face and TMaintenanceAccess and holds the
// state of one run. Lives for one call.
//
// Checks a closed table record by record against its headers, record
// hashes, RecordIDs, BLOB chains, counters and indexes. Every finding is
// one line to the log callback; the steps report stepped progress. Verify
// (VerifyOnly) never writes any of the table's files, whatever the other
// options ask. Repair fixes what it finds: headers, RecordIDs, hashes, BLOB
// chains, the free chain, the indexes (rebuilt, records whose unique keys
// collide deleted, unless the data-lost callback keeps them), next
// RecordID, auto-increment value and record count.
class TTableRepair {
 public:
  // REQUIRES: Cursor outlives this object.
  explicit TTableRepair(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // True when nothing wrong was found. The cursor must be closed and
  // exclusive, and writable unless VerifyOnly. FixBlobSignatures gives a
  // chain's first block the record's signature instead of cutting the
  // chain; ForceIndexRebuild rebuilds every index; RecoverDeletedRecords
  // (repair only) makes deleted records live again, rebuilding the indexes
  // so that the live records keep their unique keys. Findings never raise;
  // the guards, the open and the header step do, closing the cursor.
  bool Repair(bool VerifyOnly, bool FixBlobSignatures, bool ForceIndexRebuild, bool RecoverDeletedRecords);
  // Checks the chain that starts at FirstBlock (0: no chain, valid) for the
  // record PhysicalRecordNumber with RecordID whose slot holds Signature:
  // signature, used lengths, links, cycles and the total length. In repair
  // mode the chain is cut where it breaks, its back links and total length
  // are set, and FirstBlock becomes 0 when the chain cannot be used.
  bool VerifyBlobChain(bool VerifyOnly, std::int32_t& FirstBlock, bool FixSignatures, std::int32_t RecordID,
                       std::int32_t PhysicalRecordNumber, std::int32_t Signature);
  // Bytes of the BLOB file in use (open cursor): the blocks every BLOB value
  // of every physical record needs, plus the free chain's blocks.
  std::int64_t BlobSpaceUsed();

 private:
  bool RunRepair();
  // Judges the data header's BLOB block size against the BLOB file before
  // any header is repaired (table_repair_block_size.cc).
  TBlockSizeVerdict JudgeBlobBlockSize();
  // Whether the chain of a live record's BLOB slot (first block `First`,
  // signature `Signature`) reads whole when the blocks are `BlockSize`
  // bytes long: the chain the record pass would keep.
  bool ChainReadsAt(std::int32_t BlockSize, std::int32_t First, std::int32_t Signature);
  void RepairRecord(std::int32_t RecordNumber);
  // The BLOB fields of one record in the record pass; true when the image
  // changed.
  bool RepairRecordBlobs(std::int32_t RecordNumber, std::uint8_t* Image, bool Resurrected);
  // The values of a live record's fields that no read can take (a BCD
  // value, date, time or timestamp out of its range, a float that is not a
  // number, a string without its terminator), each logged with the record
  // and the field; repair makes them NULL (table_repair_values.cc). True
  // when the image changed.
  bool RepairFieldValues(std::int32_t RecordNumber, std::int32_t RecordID, std::uint8_t* Image);
  // Reads the leaves of every index once before the record pass
  // (table_repair_keys.cc); false when a walk fails.
  bool CollectIndexKeys();
  // Whether every key of the record (full-text keys included) is in its
  // index pointing at RecordNumber.
  bool RecordKeysPresent(std::int32_t RecordNumber, const std::uint8_t* Image);
  void RebuildIndexes();
  void RepairCounters();

  // What the rebuild of the indexes carries through its passes.
  struct TRebuildPass {
    maintenance::TStepProgress Progress;
    std::int32_t Used = 0;
    // 2 when records brought back are visited after the live ones.
    std::int32_t Passes = 1;
    // The image of the record at hand.
    std::vector<std::uint8_t> Record{};
    // The records that lost their unique keys, to be deleted.
    std::vector<std::int32_t> ToDelete{};
    // The data-lost callback said not to ask again.
    bool StopAsking = false;
  };
  // The keys sorted first and the trees built bottom-up, when they fit.
  void RebuildIndexesSorted(TRebuildPass& Pass);
  // The keys inserted record by record.
  void RebuildIndexesByInserts(TRebuildPass& Pass);
  // Reads RecordNumber into Pass.Record (read ahead over the records
  // after it); false when the record is deleted.
  bool ReadLiveRecord(std::int32_t RecordNumber, TRebuildPass& Pass);
  // Whether pass PassNumber visits RecordNumber: the live records first,
  // the records brought back in the second pass.
  bool VisitedInPass(std::int32_t PassNumber, std::int32_t RecordNumber) const;
  // A record whose key a kept record holds: logged, and deleted unless the
  // data-lost callback keeps it without index keys.
  void LoseForKeyViolation(std::int32_t RecordNumber, std::int32_t RecordID, const std::string& IndexName,
                           TRebuildPass& Pass);
  // The record's full-text words; a failure is logged and the record keeps
  // its other keys.
  void AddTextWords(std::int32_t RecordNumber, std::int32_t RecordID, const std::uint8_t* Record);
  // Puts the records of Pass.ToDelete onto the free chain.
  void DeleteLostRecords(TRebuildPass& Pass);

  TLocalDataCursor& cursor_;
  TRepairRun run_;
  // The record IDs seen in one run, sorted (a tree: a table whose records
  // are not in RecordID order must not cost a shift per record).
  std::set<std::int32_t> record_ids_;
  // The blocks of the chain being checked, sorted.
  std::vector<std::int32_t> block_offsets_;
};

}  // namespace vedrix
