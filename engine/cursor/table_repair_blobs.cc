// The BLOB part of verify and repair: the block numbers in a record's BLOB
// fields, the walk of each chain (signature, used lengths, links, cycles,
// total length) and the BLOB space in use.
//
// Verify reads the chains only. Repair cuts a chain where it breaks, sets
// the back links and the total length to what the walk found, and clears a
// field whose chain cannot be used. A record that repair brings back from
// the free chain may have lost its BLOB values (a delete empties them): its
// fields then become null, with one log line, instead of keeping block
// numbers of chains that no longer hold its data.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_services.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

using repair_internal::Num;
using repair_internal::RecordRef;

namespace {

// Blocks read ahead with the first block of a chain.
constexpr std::int32_t kFirstBlockReadAhead = 32;

// The stored bytes of the chain at `first`, whose shape has been checked:
// its blocks up to its total length.
void GatherChain(TDataTable& table, TLocalDataCursor& cursor, std::int32_t first, std::int32_t blocks_used,
                 std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  repair_internal::TRepairReader reader(cursor, 1);
  std::int64_t total = -1;
  std::int32_t number = first;
  for (std::int32_t steps = 0; number != 0 && steps <= blocks_used; ++steps) {
    TBlockPin block;
    if (!table.Blocks().GetBlock(&reader, number, TReadRequest{}, block)) return;
    if (total < 0) total = block->TotalLength();
    const std::int64_t piece =
        std::min<std::int64_t>(block->Length(), total - static_cast<std::int64_t>(bytes.size()));
    if (piece <= 0) break;
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(piece));
    block->GetBlockData(0, static_cast<std::int32_t>(piece), bytes.data() + at);
    number = block->NextNumber();
  }
}

}  // namespace

bool TTableRepair::RepairRecordBlobs(std::int32_t RecordNumber, std::uint8_t* Image, bool Resurrected) {
  TDataTable& table = *cursor_.DataTable();
  const bool verify = run_.VerifyOnly;
  const std::int32_t blocks_used = run_.BlocksUsed;
  const std::int32_t id = cursor_.Layout().GetRecordID(Image);
  const auto invalid_offset = [&] {
    cursor_.DoLog(verify ? "Invalid BLOB offset into BLOB file for physical record # " +
                       RecordRef(RecordNumber, id) + ")"
                 : "Invalid BLOB offset into BLOB file for physical record # " + Num(RecordNumber) +
                       "(logical record ID of " + Num(id) + "), " + "error fixed");
    run_.Result = false;
  };
  // Whether a block of the chain at `first` belongs to a chain an earlier
  // record holds.
  const auto shares_chain = [&](std::int32_t first) {
    if (run_.BlockOwned.size() != static_cast<std::size_t>(blocks_used) + 1) return false;
    ++run_.ChainStamp;
    repair_internal::TRepairReader reader(cursor_, 1);
    std::int32_t number = first;
    while (number >= 1 && number <= blocks_used &&
           run_.BlockSeen[static_cast<std::size_t>(number)] != run_.ChainStamp) {
      if (run_.BlockOwned[static_cast<std::size_t>(number)]) return true;
      run_.BlockSeen[static_cast<std::size_t>(number)] = run_.ChainStamp;
      TBlockPin block;
      if (!table.Blocks().GetBlock(&reader, number, TReadRequest{}, block)) return false;
      number = block->NextNumber();
    }
    return false;
  };
  bool changed = false;
  bool lost = false;
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    if (field->DataType != dtBLOB || field->ExpressionField) continue;
    const std::int32_t offset = field->Offset;
    if (offset + 1 + kBlobFieldSize > table.Headers().RecordSize()) continue;
    const std::int32_t stored_first = DecodeInt32(Image + offset + 1);
    const std::int32_t signature = DecodeInt32(Image + offset + 5);
    std::int32_t first = stored_first;
    if (run_.BlobFileRecreated) {
      // The BLOB file was missing: every value it held is gone, counted
      // once for the log instead of a line per field.
      if (Image[offset] != 0) ++run_.BlobValuesLost;
      if (Image[offset] != 0 || stored_first != 0) {
        std::memset(Image + offset, 0, 1 + kBlobFieldSize);
        changed = true;
      }
      continue;
    }
    if (first < 0 || first > blocks_used) {
      invalid_offset();
      first = 0;
    } else if (first != 0 && shares_chain(first)) {
      // Another record's chain holds blocks of this one: that record keeps
      // them, this field loses its value (a later change of either value
      // would overwrite the other's).
      cursor_.DoLog("Shared BLOB chain in BLOB file for physical record # " + RecordRef(RecordNumber, id) +
            run_.Close());
      run_.Result = false;
      if (!verify) first = 0;
    } else if (first != 0) {
      const bool sound =
          VerifyBlobChain(verify, first, run_.FixBlobSignatures, id, RecordNumber, signature);
      if (!sound) run_.Result = false;
      // The blocks the walk met are this record's now.
      if (first != 0) {
        for (const std::int32_t block : block_offsets_) {
          if (block >= 1 && static_cast<std::size_t>(block) < run_.BlockOwned.size()) {
            run_.BlockOwned[static_cast<std::size_t>(block)] = true;
          }
        }
      }
      // A compressed value must inflate, or no read of it succeeds. (Verify
      // reads only a sound chain; repair has made its chain sound.)
      if (field->Compression != 0 && first != 0 && (sound || !verify)) {
        try {
          GatherChain(table, cursor_, first, blocks_used, run_.BlobBytes);
          if (!run_.BlobBytes.empty()) {
            cursor_.DataSession().Services().Decompress(run_.BlobBytes.data(), run_.BlobBytes.size());
          }
        } catch (const EVEDRIXEngineError&) {
          cursor_.DoLog("Invalid compressed BLOB data in BLOB file for physical record # " +
                RecordRef(RecordNumber, id) + run_.Close());
          run_.Result = false;
          if (!verify) first = 0;
        }
      }
    } else if (Image[offset] != 0) {
      invalid_offset();
    }
    if (verify) continue;
    std::uint8_t flag = first == 0 ? 0 : Image[offset];
    if (Resurrected && flag != 0) {
      // A delete empties the values and keeps the chains with the slot.
      TBlockPin block;
      while (!table.Blocks().GetBlock(&cursor_, first, TReadRequest{}, block)) cursor_.RefreshIfChanged();
      if (block->TotalLength() <= 0) flag = 0;
    }
    if (Resurrected && Image[offset] != 0 && flag == 0) lost = true;
    if (first != stored_first || flag != Image[offset]) {
      EncodeInt32(Image + offset + 1, first);
      Image[offset] = flag;
      changed = true;
    }
  }
  if (lost) {
    cursor_.DoLog("BLOB data of undeleted physical record # " + RecordRef(RecordNumber, id) + ")" +
          " is lost, its BLOB fields are now empty");
  }
  return changed;
}

bool TTableRepair::VerifyBlobChain(bool VerifyOnly, std::int32_t& FirstBlock, bool FixSignatures,
                                   std::int32_t RecordID, std::int32_t PhysicalRecordNumber,
                                   std::int32_t Signature) {
  if (FirstBlock == 0) return true;
  TDataTable& table = *cursor_.DataTable();
  const std::int32_t blocks_used = run_.BlocksUsed;
  const std::int32_t usable = table.Headers().BlobBlockBufferSize();
  const std::string close =
      RecordRef(PhysicalRecordNumber, RecordID) + (VerifyOnly ? ")" : "), error fixed");
  block_offsets_.clear();

  // The first blocks of the records that follow usually follow this one.
  repair_internal::TRepairReader reader(cursor_, kFirstBlockReadAhead);
  TBlockPin first;
  while (!table.Blocks().GetBlock(&reader, FirstBlock,
                         TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                         first)) {
    cursor_.RefreshIfChanged();
  }
  if (first->Signature() != Signature) {
    if (!FixSignatures) {
      cursor_.DoLog("Invalid BLOB offset in BLOB file for physical record # " + close);
      if (!VerifyOnly) FirstBlock = 0;
      return false;
    }
    // Verify only notes that repair would take the record's signature.
    if (!VerifyOnly) {
      first->SetSignature(Signature);
      first->SetIsDirty(true);
    }
  }
  const std::int64_t total = first->TotalLength();
  if (!VerifyOnly && first->PrevNumber() != 0) {
    first->SetPrevNumber(0);
    first->SetIsDirty(true);
  }
  block_offsets_.push_back(FirstBlock);

  bool valid = true;
  std::int64_t counted = 0;
  TBlockPin current = std::move(first);
  // A block that claims more bytes than it holds cannot be read: the
  // value is unusable, like one whose chain does not start here.
  const auto overlong = [&](const TBlock& block) {
    if (block.Length() <= usable) return false;
    cursor_.DoLog("Invalid block size in BLOB file for physical record # " + close);
    if (!VerifyOnly) FirstBlock = 0;
    return true;
  };
  if (overlong(*current)) return false;
  if (total > 0) {
    while (current->NextNumber() != 0) {
      std::string failure;
      const std::int32_t next = current->NextNumber();
      if (counted < total &&
          current->Length() != std::min<std::int64_t>(usable, total - counted)) {
        failure = "Invalid block size in BLOB file for physical record # ";
      } else if (next < 1 || next > blocks_used) {
        failure = "Invalid intra-block pointer in BLOB file for physical record # ";
      } else if (std::binary_search(block_offsets_.begin(), block_offsets_.end(), next)) {
        failure = "Recursive intra-block pointer in BLOB file for physical record # ";
      }
      if (!failure.empty()) {
        cursor_.DoLog(failure + close);
        if (!VerifyOnly) {
          current->SetNextNumber(0);
          current->SetIsDirty(true);
        }
        valid = false;
        break;
      }
      block_offsets_.insert(
          std::lower_bound(block_offsets_.begin(), block_offsets_.end(), next), next);
      TBlockPin following;
      reader.SetAhead(static_cast<std::int32_t>(
          std::clamp<std::int64_t>((total - counted + usable - 1) / usable, 1, blocks_used)));
      while (!table.Blocks().GetBlock(&reader, next,
                             TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward},
                             following)) {
        cursor_.RefreshIfChanged();
      }
      if (counted < total) counted += current->Length();
      if (!VerifyOnly && following->PrevNumber() != current->Number()) {
        following->SetPrevNumber(current->Number());
        following->SetIsDirty(true);
      }
      current = std::move(following);
      if (overlong(*current)) return false;
    }
  }
  if (counted < total) counted += current->Length();
  if (counted != total) {
    cursor_.DoLog("BLOB size mismatch in BLOB file for physical record # " + close);
    if (!VerifyOnly) {
      current.Release();
      TBlockPin head;
      while (!table.Blocks().GetBlock(&cursor_, FirstBlock, TReadRequest{}, head)) cursor_.RefreshIfChanged();
      head->SetTotalLength(static_cast<std::int32_t>(counted));
      head->SetIsDirty(true);
    }
    valid = false;
  }
  return valid;
}

std::int64_t TTableRepair::BlobSpaceUsed() {
  if (cursor_.DataTable() == nullptr) TMaintenanceAccess::RaiseError(cursor_, VEDRIX_NOCURRREC);
  TDataTable& table = *cursor_.DataTable();
  if (!table.HasBlobFields()) return 0;
  const std::int64_t block_size = table.Headers().BlobBlockSize();
  const std::int64_t usable = table.Headers().BlobBlockBufferSize();
  const std::int32_t blocks_used = table.Headers().PhysicalBlocksUsed();
  std::int64_t space = 0;
  std::vector<std::uint8_t> record;
  for (std::int32_t number = 1; number <= table.Headers().PhysicalRecordsUsed(); ++number) {
    TMaintenanceAccess::ReadStoredRecord(cursor_, number, record);
    for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
      if (field->DataType != dtBLOB || field->ExpressionField) continue;
      if (field->Offset + 1 + kBlobFieldSize > table.Headers().RecordSize()) continue;
      const std::int32_t first = DecodeInt32(record.data() + field->Offset + 1);
      if (record[field->Offset] == 0 || first < 1 || first > blocks_used) continue;
      TBlockPin block;
      while (!table.Blocks().GetBlock(&cursor_, first, TReadRequest{}, block)) cursor_.RefreshIfChanged();
      const std::int64_t total = std::max(0, block->TotalLength());
      space += block_size * ((total + usable - 1) / usable);
    }
  }
  // The free chain; a cycle cannot count more blocks than the file holds.
  std::int32_t free = table.Headers().GetNextFreeBlockNumber();
  for (std::int32_t seen = 0; free >= 1 && free <= blocks_used && seen < blocks_used; ++seen) {
    space += block_size;
    TBlockPin block;
    while (!table.Blocks().GetBlock(&cursor_, free, TReadRequest{}, block)) cursor_.RefreshIfChanged();
    free = block->NextNumber();
  }
  return space;
}

}  // namespace vedrix
