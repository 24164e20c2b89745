// The BLOB block size of the data header, judged against the BLOB file
// before verify or repair reads a single chain.
//
// Every block address in the BLOB file depends on that one number. A wrong
// one makes every chain look broken, and a repair that trusted it would cut
// the file to the wrong block boundaries and empty every BLOB field. The
// BLOB file carries its own evidence: its header counts its blocks, so that
// the file's length gives the size, and every live record names the first
// block of its values with their signature, which a chain read at the right
// size shows in its first block, with used lengths and links that fit.
//
// The header's size is taken as it stands while the file's length and the
// BLOB header's count agree with it (the usual case, decided without a
// read), or while every value reads at it (the damage then lies in the BLOB
// header or the file's tail, which the BLOB header's repair handles).
// Otherwise the size the BLOB header's count gives must read every value
// for the table to take it; anything less - no such size, a value that
// reads at neither size - leaves the size unknown, and a repair refuses
// rather than guess.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

using TKind = TBlockSizeVerdict::TKind;

// A live record's BLOB value: the first block of its chain and the
// signature the chain's first block must carry.
struct TValueRef {
  std::int32_t First = 0;
  std::int32_t Signature = 0;
};

}  // namespace

TBlockSizeVerdict TTableRepair::JudgeBlobBlockSize() {
  TDataTable& table = *cursor_.DataTable();
  if (!table.HasBlobFields() || !table.BlobFile().IsOpen() || table.MissingBlobFile()) return {};
  TBlobFile& blob = table.BlobFile();
  const std::int64_t body = blob.GetSize() - kBlobHeaderSize;
  const std::int64_t named = table.Headers().BlobBlockSize();
  const std::int64_t counted = std::int64_t{blob.NextEndingBlock()} - 1;
  // No blocks: no value depends on the size.
  if (body <= 0 || named <= 0) return {};
  if (body % named == 0 && counted == body / named) return {};

  // The size the BLOB header's count gives for the blocks the file holds.
  std::int32_t candidate = 0;
  if (counted > 0 && body % counted == 0 && body / counted >= kMinBlobBlockSize &&
      body / counted <= kMaxBlobBlockSize) {
    candidate = static_cast<std::int32_t>(body / counted);
  }

  // The values of the live records, as their slots name them.
  std::vector<TValueRef> values;
  try {
    TDataFile& data = table.DataFile();
    const std::int32_t records = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{data.Header().NextEndingRecord} - 1, 0, data.BlocksInFile()));
    const std::int32_t length = table.Headers().RecordSize();
    for (std::int32_t number = 1; number <= records; ++number) {
      repair_internal::TRepairReader reader(cursor_, records - number + 1);
      TRecordPin pin;
      while (!table.Blocks().GetRecord(&reader, number,
                                       TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward}, pin)) {
        cursor_.RefreshIfChanged();
      }
      const std::uint8_t* record = pin->Buffer();
      if (record[kRecordStatusOffset] != kRecordLive) continue;
      for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
        if (field->DataType != dtBLOB || field->ExpressionField) continue;
        if (field->Offset + 1 + kBlobFieldSize > length) continue;
        const std::uint8_t* slot = record + field->Offset;
        const std::int32_t first = DecodeInt32(slot + 1);
        if (slot[0] == 0 || first == 0) continue;
        values.push_back({first, DecodeInt32(slot + 5)});
      }
    }
  } catch (const std::exception&) {
    // Records that cannot be read give no evidence either way.
    return {.Kind = TKind::Unknown};
  }
  // No value can be lost, whatever the size: the BLOB header's own checks
  // follow with the header's.
  if (values.empty()) return {};

  bool named_reads = true;
  bool candidate_reads = candidate != 0;
  try {
    for (const TValueRef& value : values) {
      if (named_reads && !ChainReadsAt(static_cast<std::int32_t>(named), value.First, value.Signature)) {
        named_reads = false;
      }
      if (candidate_reads && !ChainReadsAt(candidate, value.First, value.Signature)) candidate_reads = false;
      if (!named_reads && !candidate_reads) break;
    }
  } catch (const std::exception&) {
    return {.Kind = TKind::Unknown};
  }
  if (named_reads) return {};
  if (candidate_reads) return {.Kind = TKind::Shown, .Size = candidate};
  return {.Kind = TKind::Unknown};
}

bool TTableRepair::ChainReadsAt(std::int32_t BlockSize, std::int32_t First, std::int32_t Signature) {
  TBlobFile& blob = cursor_.DataTable()->BlobFile();
  const std::int64_t blocks = (blob.GetSize() - kBlobHeaderSize) / BlockSize;
  const std::int64_t usable = BlockSize - kBlockHeaderSize;
  if (First < 1 || First > blocks) return false;
  TBlockHeader block;
  if (!blob.ReadBlockHeaderAs(BlockSize, First, block) || block.Signature != Signature) return false;
  const std::int64_t total = block.TotalLength;
  if (total < 0) return false;
  // As a writer leaves a chain: every block but the last full, the links
  // inside the file, the lengths adding up to the total length, and the
  // chain ending with the block that completes it (which also ends a cycle).
  std::int64_t read = 0;
  for (std::int64_t step = 1;; ++step) {
    if (block.Length > usable) return false;
    if (total == 0) return true;
    read += block.Length;
    if (block.NextNumber == 0) break;
    if (read >= total || block.Length != usable || step >= blocks) return false;
    const std::int32_t next = block.NextNumber;
    if (next < 1 || next > blocks || !blob.ReadBlockHeaderAs(BlockSize, next, block)) return false;
  }
  return read == total;
}

}  // namespace vedrix
