// The undo record of the BLOB writes of one record change (shared by the
// BLOB access and the record change code of the local cursor).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_table.h"

namespace vedrix {

// What a BLOB write changed, for its undo: the images of the blocks it
// overwrote, the blocks it appended, the BLOB header's chain counters and
// the state of the buffers it wrote. Thread-compatible: the change's own.
class TBlobWriteJournal {
 public:
  explicit TBlobWriteJournal(TDataTable& table)
      : table_(table), flush_rollbacks_(table.Blocks().FlushRollbacks()) {
    TBlobHeader header;
    table_.Headers().GetBlobHeader(header);
    next_free_ = header.NextFreeBlock;
    next_ending_ = header.NextEndingBlock;
    header_dirty_ = header.IsDirty;
  }
  TBlobWriteJournal(const TBlobWriteJournal&) = delete;
  TBlobWriteJournal& operator=(const TBlobWriteJournal&) = delete;

  // Saves the block's image unless it was saved before or appended by
  // this write.
  void Save(const TBlock& block) {
    const std::int32_t number = block.Number();
    if (number >= next_ending_) {
      appended_.push_back(number);
      return;
    }
    if (saved_.count(number) != 0) return;
    TImage& image = saved_[number];
    image.Header = block.Header();
    image.Data.assign(block.Buffer(), block.Buffer() + block.Length());
  }
  void SaveBuffer(TBlobBuffer& buffer) {
    buffers_.push_back({&buffer, buffer.BlockNumber(), buffer.Signature(), buffer.IsDirty()});
  }
  std::int32_t NextEndingBlock() const { return next_ending_; }
  // The buffers whose state Undo puts back.
  std::vector<const TBlobBuffer*> Buffers() const {
    std::vector<const TBlobBuffer*> buffers;
    for (const TBufferState& state : buffers_) buffers.push_back(state.Buffer);
    return buffers;
  }

  // Puts everything back. `rewrite`: the change's flush may already have
  // written the new blocks, so the old images must be written again.
  void Undo(bool rewrite) {
    // A failed flush that put the files back has left the table as before
    // the write: only the buffers go back.
    if (table_.Blocks().FlushRollbacks() != flush_rollbacks_) {
      RestoreBuffers();
      return;
    }
    for (auto& [number, image] : saved_) {
      TBlockPin block;
      if (!table_.Blocks().GetBlock(nullptr, number, TReadRequest{}, block)) continue;
      block->TruncateBlockData(0);
      if (!image.Data.empty()) {
        block->PutBlockData(0, static_cast<std::int32_t>(image.Data.size()), image.Data.data());
      }
      block->SetLength(image.Header.Length);
      block->SetPrevNumber(image.Header.PrevNumber);
      block->SetNextNumber(image.Header.NextNumber);
      block->SetSignature(image.Header.Signature);
      block->SetTotalLength(image.Header.TotalLength);
      block->SetIsDirty(true);
    }
    for (const std::int32_t number : appended_) {
      TBlockPin block;
      if (table_.Blocks().GetBlock(nullptr, number, TReadRequest{}, block)) block->SetIsDirty(false);
    }
    table_.Blocks().RestoreBlobBlockCount(next_free_, next_ending_, header_dirty_ || rewrite);
    RestoreBuffers();
  }

 private:
  void RestoreBuffers() {
    for (auto it = buffers_.rbegin(); it != buffers_.rend(); ++it) {
      it->Buffer->SetBlockNumber(it->BlockNumber);
      it->Buffer->SetSignature(it->Signature);
      it->Buffer->SetIsDirty(it->Dirty);
    }
  }
  struct TImage {
    TBlockHeader Header;
    std::vector<std::uint8_t> Data;
  };
  struct TBufferState {
    TBlobBuffer* Buffer;
    std::int32_t BlockNumber;
    std::int32_t Signature;
    bool Dirty;
  };
  TDataTable& table_;
  std::uint32_t flush_rollbacks_;
  std::int32_t next_free_ = 0;
  std::int32_t next_ending_ = 1;
  bool header_dirty_ = false;
  std::map<std::int32_t, TImage> saved_;
  std::vector<std::int32_t> appended_;
  std::vector<TBufferState> buffers_;
};

}  // namespace vedrix
