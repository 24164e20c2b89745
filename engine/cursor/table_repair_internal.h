// What verify and repair share between their source files (table_repair.cc,
// table_repair_blobs.cc): the state of one run and the pieces of the log
// texts.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

namespace repair_internal {

inline constexpr std::int32_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

inline std::string Num(std::int64_t value) { return std::to_string(value); }

// "N (logical record ID of ID" - the closing text follows.
inline std::string RecordRef(std::int32_t number, std::int32_t id) {
  return Num(number) + " (logical record ID of " + Num(id);
}

}  // namespace repair_internal

// What one run of RepairTable carries from step to step.
struct TLocalDataCursor::TRepairRun {
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
  bool Result = true;
  // The running verdict on the indexes.
  bool IndexValid = true;
  std::int32_t LargestID = 0;
  std::int32_t LargestAutoInc = 0;
  std::int32_t LiveCount = 0;
  // The IDs verify would hand out (verify assigns them in memory only).
  std::int32_t VerifyNextID = 0;
  // Records the run brought back from the free chain (by record number).
  std::vector<bool> Resurrected;
  // The trees of slots 0 .. IndexCount.
  std::vector<std::unique_ptr<TIndexTree>> Trees;
  // The image of the record being checked.
  std::vector<std::uint8_t> Image;

  // The text with ", error fixed" in repair mode.
  std::string Fixed(const std::string& text) const {
    return VerifyOnly ? text : text + ", error fixed";
  }
  // The close of a record reference: ")" or "), error fixed".
  const char* Close() const { return VerifyOnly ? ")" : "), error fixed"; }
};

}  // namespace vedrix
