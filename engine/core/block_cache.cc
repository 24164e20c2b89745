// The block cache: look-up (recent buffers, then by number), misses with
// read-ahead, victim selection, run writes and the write queue.
#include "engine/core/block_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/buffer_pin.h"
#include "engine/core/engine_settings.h"
#include "engine/lib/engine_base.h"
#include "engine/core/table_version.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// TBuffer

TBuffer::TBuffer(TBufferedFile& owner) : owner_(owner) {
  SetBufferSize(owner.BufferSize());
  size_ = owner.BufferSize();
}

TBuffer::TBuffer(TBufferedFile& owner, TReserveOnly) : owner_(owner) {
  buffer_.reserve(static_cast<std::size_t>(std::max(owner.BufferSize(), 0)));
  size_ = 0;
}

TBuffer::~TBuffer() = default;

void TBuffer::SetBufferSize(std::int32_t value) {
  if (value > static_cast<std::int32_t>(buffer_.size())) buffer_.resize(static_cast<std::size_t>(value), 0);
}

void TBuffer::SetSize(std::int32_t value) {
  SetBufferSize(value);
  size_ = value;
}

void TBuffer::Copy(const TBuffer& to_copy) {
  is_dirty_ = to_copy.is_dirty_;
  number_ = to_copy.number_;
  std::int32_t n = std::min(size_, to_copy.size_);
  if (n > 0) std::memcpy(buffer_.data(), to_copy.buffer_.data(), static_cast<std::size_t>(n));
}

void TBuffer::CopyBuffer(const void* source) {
  if (size_ > 0) std::memcpy(buffer_.data(), source, static_cast<std::size_t>(size_));
  is_dirty_ = true;
}

void TBuffer::CopyToBuffer(void* target) const {
  if (size_ > 0) std::memcpy(target, buffer_.data(), static_cast<std::size_t>(size_));
}

void TBuffer::Initialize(std::uint8_t) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  ClearFlags();
}

void TBuffer::ClearFlags() {
  is_dirty_ = false;
  write_flag_ = false;
  read_flag_ = false;
  NoteReusable();
}

void TBuffer::DecUseCount() noexcept {
  if (use_count_ == 0) return;
  --use_count_;
  NoteReusable();
}

void TBuffer::ClearUseCount() noexcept {
  use_count_ = 0;
  NoteReusable();
}

void TBuffer::SetIsDirty(bool value) noexcept {
  is_dirty_ = value;
  NoteReusable();
}

void TBuffer::NoteReusable() noexcept {
  if (!is_dirty_ && use_count_ == 0 && recency_ != 0) owner_.BufferReusable(this);
}

void TBuffer::Read(const std::uint8_t* read_buffer) {
  if (read_flag_) {
    // Written while the read that brought this slice was under way: the
    // slice is older than the buffer.
    read_flag_ = false;
    return;
  }
  if (use_count_ > 0 || is_dirty_) return;
  std::int32_t n = std::min(owner_.BufferSize(), BufferSize());
  std::memcpy(buffer_.data(), read_buffer, static_cast<std::size_t>(n));
  is_dirty_ = false;
}

void TBuffer::Write(std::uint8_t* write_buffer) {
  std::int32_t n = std::min(owner_.BufferSize(), BufferSize());
  std::memcpy(write_buffer, buffer_.data(), static_cast<std::size_t>(n));
}

bool TBuffer::IsEqualTo(const TBuffer& other) const {
  return size_ == other.size_ &&
         std::memcmp(buffer_.data(), other.buffer_.data(), static_cast<std::size_t>(size_)) == 0;
}

bool TBuffer::IsEqualToBuffer(const void* memory) const {
  return std::memcmp(buffer_.data(), memory, static_cast<std::size_t>(size_)) == 0;
}

void TBuffer::KeepOldImage() { owner_.KeepOldImage(*this); }

// ---------------------------------------------------------------------------
// TBufferedFile: construction, open and close

TBufferedFile::TBufferedFile(TBufferedFileTable* data_table) : data_table_(data_table) {}

TBufferedFile::~TBufferedFile() { FreeBuffers(); }

std::string TBufferedFile::GetProperFileName() const {
  return data_table_ != nullptr ? data_table_->TableName() : TEngineFile::GetProperFileName();
}

void TBufferedFile::OpenFile() {
  if (!IsOpen()) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (IsOpen()) FreeBuffers();
  disk_header_.clear();
  TEngineFile::CloseFile();
}

void TBufferedFile::RaiseBuffersCorrupt() const { RaiseTableError(BuffersCorruptCode()); }

void TBufferedFile::RaiseTableError(TEngineErrorCode code, const std::string& index_name,
                                    const std::string& field_name) const {
  TErrorContext context;
  if (data_table_ != nullptr) {
    context.DatabaseName = data_table_->ProperDataDirectoryName();
    context.TableName = data_table_->TableName();
  } else {
    context.TableName = FileName();
  }
  context.FieldName = field_name;
  context.IndexName = index_name;
  GetEngineBase().RaiseError(code, context);
}

void TBufferedFile::CheckVersionAndSignature(const TEngineSettings& settings,
                                             std::uint8_t version, std::uint8_t expected,
                                             const TMD5Digest& signature) const {
  if (version != expected) {
    RaiseTableError(ValidTableVersion(version) ? VEDRIX_OLDVERSION : VEDRIX_BADSIGNATURE);
  }
  if (!settings.IsAcceptedSignatureDigest(signature)) RaiseTableError(VEDRIX_BADSIGNATURE);
}

bool TBufferedFile::IsExclusiveFile() const {
  return BaseFile() != nullptr ? BaseFile()->Exclusive() : Exclusive();
}

void TBufferedFile::CheckFreeLink(std::int32_t link, std::int32_t self) const {
  if (link < 0 || link > IOBlocksUsed() || (link != 0 && link == self)) RaiseBuffersCorrupt();
}

bool TBufferedFile::WalkFreeChain(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                                  std::int32_t head,
                                  const std::function<std::int32_t(TBuffer&)>& next_free,
                                  std::int32_t& count) {
  count = 0;
  if (head == IOBlocksUsed() + 1) head = 0;  // an empty chain written another way
  CheckFreeLink(head, 0);
  // A chain longer than the file has blocks, or one that meets a block
  // twice, is a cycle.
  std::vector<bool> seen(static_cast<std::size_t>(IOBlocksUsed()) + 1, false);
  for (std::int32_t number = head; number != 0;) {
    if (seen[static_cast<std::size_t>(number)]) RaiseBuffersCorrupt();
    seen[static_cast<std::size_t>(number)] = true;
    TBufferPinAny block;
    if (!GetBuffer(data_cursor, definition_pos, number, TReadRequest{}, block)) return false;
    const std::int32_t next = next_free(*block);
    if (next < 0) RaiseBuffersCorrupt();
    CheckFreeLink(next, number);
    ++count;
    number = next;
  }
  return true;
}

std::int64_t TBufferedFile::FileSize() const {
  return HeaderSize() + static_cast<std::int64_t>(IOBlocksUsed()) * IOBlockSize();
}

std::int64_t TBufferedFile::BlocksInFile() {
  const std::int64_t block_size = IOBlockSize();
  const std::int64_t size = GetSize();
  return block_size > 0 && size > HeaderSize() ? (size - HeaderSize()) / block_size : 0;
}

std::int32_t TBufferedFile::GetMaxBufferCount() const {
  std::int32_t count = BufferBudgetCount();
  if (BufferSize() != 0) count = BufferBudgetSize() / (BufferSize() + BufferOverhead());
  return std::max(1, std::min(count, BufferBudgetCount()));
}

std::int32_t TBufferedFile::GetReadAheadCount(TBufferCursor*, TReadDirection) { return 1; }

void TBufferedFile::InitializeBuffers() {
  cache_hits_ = 0;
  cache_misses_ = 0;
  reads_ = 0;
  writes_ = 0;
  buffer_capacity_ = GetMaxBufferCount();
  write_buffers_.reserve(static_cast<std::size_t>(buffer_capacity_));
  read_ahead_buffers_ = GetReadAheadBufferCount();
}

void TBufferedFile::ClearHeader(bool InPlace) {
  if (!InPlace) WriteArea(HeaderSize(), nullptr, 0);
}

bool TBufferedFile::CheckForChanges() {
  const std::int32_t before = LastUpdateStamp();
  ReadHeader();
  return LastUpdateStamp() != before;
}

std::int32_t TBufferedFile::ReadArea(std::int64_t offset, void* data, std::int32_t size,
                                     bool accept_short) {
  const std::int32_t got = ReadAt(offset, data, size, accept_short);
  if (offset == 0 && got > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    disk_header_.assign(bytes, bytes + got);
  }
  return got;
}

void TBufferedFile::LockedWrite(std::int64_t offset, const void* data, std::int32_t size) {
  // What lies before the write stays known; from its start on the bytes are
  // known again only once it succeeded.
  if (offset < static_cast<std::int64_t>(disk_header_.size())) {
    disk_header_.resize(static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)));
  }
  WriteAt(offset, data, size);
  if (offset == 0 && size > 0 && data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    disk_header_.assign(bytes, bytes + size);
  }
}

void TBufferedFile::WriteArea(std::int64_t offset, const void* data, std::int32_t size) {
  LockedWrite(offset, data, size);
  if (data_table_ != nullptr) {
    if (data_table_->ForceFlush()) Flush();
    data_table_->MarkWrittenTo();
  }
}

void TBufferedFile::ReadHeaderImage(void* header, std::int32_t size) { ReadArea(0, header, size); }

void TBufferedFile::WriteHeaderImage(const void* header, std::int32_t size, bool FirstByteLast) {
  if (FirstByteLast && size > 1) {
    const auto* bytes = static_cast<const std::uint8_t*>(header);
    LockedWrite(1, bytes + 1, size - 1);
    LockedWrite(0, bytes, 1);
    disk_header_.assign(bytes, bytes + size);
  } else {
    LockedWrite(0, header, size);
  }
  if (data_table_ != nullptr) data_table_->MarkWrittenTo();
}

// ---------------------------------------------------------------------------
// List and recency chain

TBuffer* TBufferedFile::CachedBuffer(std::int32_t number) const {
  const auto found = by_number_.find(number);
  return found != by_number_.end() ? found->second : nullptr;
}

void TBufferedFile::LinkAtHead(TBuffer* buffer) {
  buffer->recency_ = ++recency_clock_;
  // With nothing reusable behind it, the search starts at the newcomer.
  if (search_exhausted_) {
    search_start_ = buffer;
    search_exhausted_ = false;
  }
  buffer->prev_buffer_ = nullptr;
  buffer->next_buffer_ = first_buffer_;
  if (first_buffer_ != nullptr) first_buffer_->prev_buffer_ = buffer;
  first_buffer_ = buffer;
  if (last_buffer_ == nullptr) last_buffer_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer == search_start_) {
    // The buffers behind it stay passed over; the search goes on at the
    // next more recent one, or finds nothing when there is none.
    search_start_ = buffer->prev_buffer_;
    search_exhausted_ = search_start_ == nullptr;
  }
  if (buffer->prev_buffer_ != nullptr) {
    buffer->prev_buffer_->next_buffer_ = buffer->next_buffer_;
  } else {
    first_buffer_ = buffer->next_buffer_;
  }
  if (buffer->next_buffer_ != nullptr) {
    buffer->next_buffer_->prev_buffer_ = buffer->prev_buffer_;
  } else {
    last_buffer_ = buffer->prev_buffer_;
  }
  buffer->prev_buffer_ = nullptr;
  buffer->next_buffer_ = nullptr;
  buffer->recency_ = 0;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
  if (first_buffer_ == buffer) return;
  Unlink(buffer);
  LinkAtHead(buffer);
}

void TBufferedFile::LeaveWriteQueue(TBuffer* buffer) {
  if (!buffer->WriteFlag()) return;
  write_buffers_.erase(std::remove(write_buffers_.begin(), write_buffers_.end(), buffer),
                       write_buffers_.end());
}

void TBufferedFile::TakeFromList(TBuffer* buffer) {
  const auto found = by_number_.find(buffer->Number());
  if (found == by_number_.end() || found->second != buffer) RaiseBuffersCorrupt();
  spare_entry_ = by_number_.extract(found);
}

void TBufferedFile::InsertInList(TBuffer* buffer) {
  if (spare_entry_.empty()) {
    if (!by_number_.emplace(buffer->Number(), buffer).second) RaiseBuffersCorrupt();
    return;
  }
  spare_entry_.key() = buffer->Number();
  spare_entry_.mapped() = buffer;
  auto inserted = by_number_.insert(std::move(spare_entry_));
  if (!inserted.inserted) {
    spare_entry_ = std::move(inserted.node);
    RaiseBuffersCorrupt();
  }
}

TBuffer* TBufferedFile::AddToPool(std::unique_ptr<TBuffer> buffer) {
  buffer->pool_index_ = pool_.size();
  pool_.push_back(std::move(buffer));
  return pool_.back().get();
}

void TBufferedFile::RemoveFromPool(TBuffer* buffer) {
  std::size_t index = buffer->pool_index_;
  if (index >= pool_.size() || pool_[index].get() != buffer) RaiseBuffersCorrupt();
  if (index + 1 != pool_.size()) {
    std::swap(pool_[index], pool_.back());
    pool_[index]->pool_index_ = index;
  }
  pool_.pop_back();
}

// ---------------------------------------------------------------------------
// Obtaining buffers

TBuffer* TBufferedFile::FindReusableBuffer() {
  if (search_exhausted_) return nullptr;
  for (TBuffer* b = search_start_ != nullptr ? search_start_ : last_buffer_; b != nullptr;
       b = b->prev_buffer_) {
    if (!b->IsDirty() && b->UseCount() == 0) {
      search_start_ = b;
      return b;
    }
  }
  search_start_ = nullptr;
  search_exhausted_ = first_buffer_ != nullptr;
  return nullptr;
}

void TBufferedFile::BufferReusable(const TBuffer* buffer) noexcept {
  // Only a buffer behind the search's start (or any, when the search found
  // nothing) changes where the search must begin.
  if (search_exhausted_ || (search_start_ != nullptr && buffer->recency_ < search_start_->recency_)) {
    search_start_ = const_cast<TBuffer*>(buffer);
    search_exhausted_ = false;
  }
}

bool TBufferedFile::InCurrentRun(const TBuffer* buffer) const {
  return buffer != nullptr && buffer->recency_ >= run_start_;
}

TBuffer* TBufferedFile::ReuseBuffer() {
  TBuffer* victim = nullptr;
  if (IsExclusiveFile()) {
    if (buffer_all_) return nullptr;
    victim = FindReusableBuffer();
    // Inside a transaction nothing of it may reach the disk before the
    // commit: the cache grows instead. A victim placed by the read under
    // way counts as none: the dirty blocks behind it make room first.
    bool may_flush = data_table_ == nullptr || !data_table_->InTransaction();
    if ((victim == nullptr || InCurrentRun(victim)) && may_flush && FlushBuffers()) {
      victim = FindReusableBuffer();
    }
  } else if (BufferCount() > WriteQueueCount() + read_ahead_buffers_) {
    victim = FindReusableBuffer();
  }
  // The least recently used clean buffer is one the read under way placed:
  // every older one is dirty or pinned, and recycling it would drop a block
  // the reader wants next. The cache grows instead.
  if (victim == nullptr || InCurrentRun(victim)) return nullptr;
  // A victim still queued (clean again after a refresh) leaves the queue.
  LeaveWriteQueue(victim);
  TakeFromList(victim);
  return victim;
}

TBuffer* TBufferedFile::ObtainBuffer(std::uint8_t definition_pos, std::int32_t number) {
  TBuffer* buffer = nullptr;
  if (BufferCount() >= buffer_capacity_) {
    buffer = ReuseBuffer();
    if (buffer != nullptr) {
      MoveToHead(buffer);
    } else {
      buffer_capacity_ += BufferExpand();
    }
  }
  if (buffer == nullptr) {
    buffer = AddToPool(CreateBuffer());
    LinkAtHead(buffer);
  }
  buffer->Initialize(definition_pos);
  buffer->SetNumber(number);
  buffer->on_disk_ = false;
  return buffer;
}

// ---------------------------------------------------------------------------
// GetBuffer / PutBuffer

bool TBufferedFile::GetBuffer(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                              std::int32_t buffer_num, TReadRequest read,
                              TBuffer*& buffer_to_get) {
  const TReadDirection direction = read.Direction;
  buffer_to_get = nullptr;
  if (buffer_num <= 0) RaiseBuffersCorrupt();

  std::int32_t used = IOBlocksUsed();
  if (buffer_num == used + 1) {
    CheckAppendBlock();
    TBuffer* buffer = CachedBuffer(buffer_num);
    if (buffer != nullptr) {
      // A stale buffer beyond the end of the file: it becomes the new block.
      if (buffer->UseCount() > 0) RaiseBuffersCorrupt();
      LeaveWriteQueue(buffer);
      buffer->Initialize(definition_pos);
      buffer->on_disk_ = false;
      MoveToHead(buffer);
    } else {
      buffer = ObtainBuffer(definition_pos, buffer_num);
      InsertInList(buffer);
    }
    buffer->IncUseCount();
    ++cache_hits_;
    BlockAppended();
    buffer_to_get = buffer;
    return true;
  }

  const std::int32_t mru = MRUBuffers();
  std::int32_t recent = 0;
  for (TBuffer* b = first_buffer_; b != nullptr && recent < mru; b = b->next_buffer_, ++recent) {
    if (b->Number() == buffer_num) {
      MoveToHead(b);
      ++cache_hits_;
      b->IncUseCount();
      buffer_to_get = b;
      return true;
    }
  }

  if (TBuffer* b = CachedBuffer(buffer_num)) {
    MoveToHead(b);
    ++cache_hits_;
    b->IncUseCount();
    buffer_to_get = b;
    return true;
  }

  bool strict = data_table_ != nullptr && data_table_->StrictChangeDetection();
  if (data_cursor != nullptr && !strict && !data_cursor->TryReadLockTable()) return false;

  // The header is current here (a change found by the lock sent the caller
  // back): a block beyond the one an append would take was never committed,
  // whatever the file holds there, and a request for it is damage.
  used = IOBlocksUsed();
  if (buffer_num > used + 1) RaiseBuffersCorrupt();

  std::int32_t count = 1;
  if (read.ReadAhead && direction != TReadDirection::None) {
    count = std::min(GetReadAheadCount(data_cursor, direction), used - buffer_num + 1);
    // Backward reads never reach below block 1.
    if (direction == TReadDirection::Backward) count = std::min(count, buffer_num);
    count = std::max(count, 1);
  }
  TBuffer* fetched = nullptr;
  // The blocks this miss brings in, the listed ones included, stay cached
  // together: none of them is recycled to place another.
  // A miss nested in another one's listed read keeps the outer run too.
  const std::uint64_t outer_run = run_start_;
  run_start_ = std::min(run_start_, recency_clock_ + 1);
  const TScopeExit end_run([this, outer_run] { run_start_ = outer_run; });
  ReadBuffers(definition_pos, buffer_num, fetched, direction, count);
  if (fetched == nullptr || fetched->Number() != buffer_num) RaiseBuffersCorrupt();
  fetched->IncUseCount();
  // Blocks the cursor will want next that are not on this run (the records
  // of the next keys in index order) come in now, under the lock this miss
  // took, so that the next steps find them cached and take no lock.
  if (read.ReadAhead && direction != TReadDirection::None) ReadListedAhead(data_cursor, definition_pos, direction);
  buffer_to_get = fetched;
  return true;
}

void TBufferedFile::ReadListedBlocks(std::uint8_t definition_pos, std::vector<std::int32_t>& numbers) {
  // Blocks this close to each other are read in one go with the ones between.
  constexpr std::int32_t kReadAlong = 2;
  const std::int32_t used = IOBlocksUsed();
  std::erase_if(numbers, [&](std::int32_t n) { return n < 1 || n > used || CachedBuffer(n) != nullptr; });
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::size_t i = 0;
  while (i < numbers.size()) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] - numbers[j] <= kReadAlong + 1) ++j;
    TBuffer* first = nullptr;
    try {
      ReadBuffers(definition_pos, numbers[i], first, TReadDirection::Forward, numbers[j] - numbers[i] + 1);
    } catch (const EVEDRIXEngineError&) {
      // Read ahead only: the step that needs the block reads it again.
      return;
    }
    i = j + 1;
  }
}

void TBufferedFile::PutBuffer(TBuffer* buffer_to_release) {
  if (buffer_to_release == nullptr) return;
  buffer_to_release->DecUseCount();
  if (buffer_to_release->IsDirty() && !buffer_to_release->WriteFlag()) {
    write_buffers_.push_back(buffer_to_release);
    buffer_to_release->SetWriteFlag(true);
  }
}

void TBufferedFile::ReadBuffers(std::uint8_t definition_pos, std::int32_t buffer_num,
                                TBuffer*& buffer_to_get, TReadDirection direction,
                                std::int32_t count) {
  ++cache_misses_;
  const std::int32_t block_size = IOBlockSize();
  const bool forward = direction != TReadDirection::Backward;
  const std::int32_t first_block = forward ? buffer_num : buffer_num - count + 1;
  // The read area and the range under way are reset however the read ends.
  const TScopeExit reset([this, first_block, count] {
    // A read flag left by a flush during this read concerns only it.
    if (read_flags_set_) {
      for (std::int32_t n = first_block; n < first_block + count; ++n) {
        if (TBuffer* b = CachedBuffer(n)) b->SetReadFlag(false);
      }
      read_flags_set_ = false;
    }
    read_buffer_.clear();
    read_buffer_.shrink_to_fit();
    read_size_ = 0;
    read_file_pos_ = 0;
  });
  read_size_ = count * block_size;
  read_file_pos_ = HeaderSize() + static_cast<std::int64_t>(first_block - 1) * block_size;
  read_buffer_.assign(static_cast<std::size_t>(read_size_), 0);

  bool accept_short = (IsExclusiveFile() || (data_table_ != nullptr && data_table_->InTransaction())) &&
                      data_table_ != nullptr && data_table_->WrittenTo();
  const std::int32_t got = ReadArea(read_file_pos_, read_buffer_.data(), read_size_, accept_short);
  ++reads_;
  total_reads_ += got;

  const std::int32_t complete = got / block_size;
  const std::int32_t last_block = first_block + complete - 1;
  auto place = [&](std::int32_t number) {
    const std::uint8_t* slice =
        read_buffer_.data() + static_cast<std::size_t>(number - first_block) * block_size;
    TBuffer* buffer = CachedBuffer(number);
    bool fill;
    if (buffer != nullptr) {
      fill = buffer->UseCount() == 0 && !buffer->IsDirty();
      if (!fill) buffer->SetReadFlag(false);
    } else {
      buffer = ObtainBuffer(definition_pos, number);
      InsertInList(buffer);
      fill = true;
    }
    if (fill) {
      try {
        buffer->Read(slice);
      } catch (...) {
        // A block that could not be taken in (a damaged page) holds nothing
        // valid: it leaves the cache, so that the next request reads it again.
        DropBuffer(buffer);
        throw;
      }
      // Either the slice or, when a flush wrote the block meanwhile, what
      // that flush wrote.
      buffer->on_disk_ = true;
    }
    if (number == buffer_num) buffer_to_get = buffer;
  };
  if (forward) {
    for (std::int32_t n = last_block; n >= buffer_num; --n) place(n);
  } else {
    for (std::int32_t n = first_block; n <= std::min(buffer_num, last_block); ++n) place(n);
  }
}

// ---------------------------------------------------------------------------
// Flushing

void TBufferedFile::WriteRun(const std::vector<TBuffer*>& queue, std::size_t first,
                             std::size_t last) {
  const std::int32_t block_size = IOBlockSize();
  const std::size_t count = last - first;
  write_buffer_.assign(count * static_cast<std::size_t>(block_size), 0);
  for (std::size_t i = first; i < last; ++i) {
    TBuffer* buffer = queue[i];
    buffer->Write(write_buffer_.data() + (i - first) * static_cast<std::size_t>(block_size));
    std::int64_t offset = HeaderSize() + static_cast<std::int64_t>(buffer->Number() - 1) * block_size;
    if (read_size_ > 0 && offset >= read_file_pos_ && offset < read_file_pos_ + read_size_) {
      buffer->SetReadFlag(true);
      read_flags_set_ = true;
    }
  }
  try {
    WriteAt(HeaderSize() + static_cast<std::int64_t>(queue[first]->Number() - 1) * block_size,
            write_buffer_.data(), static_cast<std::int32_t>(write_buffer_.size()));
  } catch (...) {
    // Nothing of this run is known to be on disk.
    for (std::size_t i = first; i < last; ++i) queue[i]->SetReadFlag(false);
    throw;
  }
  for (std::size_t i = first; i < last; ++i) {
    TBuffer* buffer = queue[i];
    buffer->SetIsDirty(false);
    buffer->SetWriteFlag(false);
    buffer->on_disk_ = true;
    // A block written while a multi-block read is being placed was read
    // before this write: its slice of the read area now takes the bytes just
    // written, so that a block recycled by this flush and placed again from
    // the read area gets what the disk holds, not the older bytes.
    std::int64_t offset = HeaderSize() + static_cast<std::int64_t>(buffer->Number() - 1) * block_size;
    if (read_size_ > 0 && offset >= read_file_pos_ &&
        offset + block_size <= read_file_pos_ + read_size_) {
      std::memcpy(read_buffer_.data() + (offset - read_file_pos_),
                  write_buffer_.data() + (i - first) * static_cast<std::size_t>(block_size),
                  static_cast<std::size_t>(block_size));
    }
  }
  if (data_table_ != nullptr) data_table_->MarkWrittenTo();
  ++writes_;
}

std::vector<std::int32_t> TBufferedFile::PendingWrites() const {
  std::vector<std::int32_t> numbers;
  if (IsExclusiveFile()) {
    // The same choice FlushBuffers makes for an exclusive file.
    for (const std::unique_ptr<TBuffer>& b : pool_) {
      if (b->IsDirty() && b->UseCount() == 0) numbers.push_back(b->Number());
    }
  } else {
    for (const TBuffer* buffer : write_buffers_) numbers.push_back(buffer->Number());
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool TBufferedFile::FlushBuffers() {
  // Kept images describe the disk before this flush: its writes end them
  // (a journal took what it needed of them before).
  ForgetOldImages();
  const bool exclusive = IsExclusiveFile();
  if (exclusive) {
    write_buffers_.clear();
    for (const std::unique_ptr<TBuffer>& b : pool_) {
      if (b->IsDirty() && b->UseCount() == 0) {
        write_buffers_.push_back(b.get());
      } else {
        b->SetWriteFlag(false);
      }
    }
    std::sort(write_buffers_.begin(), write_buffers_.end(),
              [](const TBuffer* a, const TBuffer* b) { return a->Number() < b->Number(); });
  }
  if (write_buffers_.empty()) return false;
  std::vector<TBuffer*> queue;
  queue.swap(write_buffers_);
  // In block order, neighbours go out in one write however they were changed.
  if (!exclusive) {
    std::sort(queue.begin(), queue.end(), [](const TBuffer* a, const TBuffer* b) { return a->Number() < b->Number(); });
  }
  std::size_t first = 0;
  bool wrote = false;
  try {
    while (first < queue.size()) {
      std::size_t last = first + 1;
      while (last < queue.size() && queue[last]->Number() == queue[last - 1]->Number() + 1) ++last;
      for (std::size_t i = first; i < last; ++i) {
        if (queue[i]->UseCount() > 0) RaiseBuffersCorrupt();
      }
      WriteRun(queue, first, last);
      wrote = true;
      first = last;
    }
  } catch (...) {
    write_buffer_.clear();
    write_buffer_.shrink_to_fit();
    if (exclusive) {
      // The next flush finds the dirty buffers again.
      for (std::size_t i = first; i < queue.size(); ++i) queue[i]->SetWriteFlag(false);
    } else {
      // The unwritten buffers stay queued so that the next flush retries them.
      write_buffers_.assign(queue.begin() + static_cast<std::ptrdiff_t>(first), queue.end());
    }
    throw;
  }
  write_buffer_.clear();
  write_buffer_.shrink_to_fit();
#ifndef NDEBUG
  CheckInvariants();
#endif
  return wrote;
}

void TBufferedFile::CheckInvariants() const {
  const std::size_t count = pool_.size();
  if (by_number_.size() != count || BufferCount() > buffer_capacity_) RaiseBuffersCorrupt();
  for (std::size_t i = 0; i < count; ++i) {
    const TBuffer* b = pool_[i].get();
    if (b == nullptr || b->pool_index_ != i || &b->owner_ != this) RaiseBuffersCorrupt();
    if (CachedBuffer(b->Number()) != b) RaiseBuffersCorrupt();
  }
  // The chain, walked from the head: mutual links, falling recency, the tail
  // at its end, each buffer a cached one and no more of them than the cache
  // holds. Behind the victim search's start only dirty or pinned buffers.
  std::size_t linked = 0;
  const TBuffer* previous = nullptr;
  bool behind_start = search_exhausted_;
  for (const TBuffer* b = first_buffer_; b != nullptr; b = b->next_buffer_) {
    if (b->prev_buffer_ != previous || ++linked > count || CachedBuffer(b->Number()) != b ||
        b->recency_ == 0 || (previous != nullptr && previous->recency_ <= b->recency_)) {
      RaiseBuffersCorrupt();
    }
    if (behind_start && !b->IsDirty() && b->UseCount() == 0) RaiseBuffersCorrupt();
    if (b == search_start_) behind_start = true;
    previous = b;
  }
  if (linked != count || last_buffer_ != previous) RaiseBuffersCorrupt();
  if (search_start_ != nullptr && (search_exhausted_ || search_start_->recency_ == 0)) {
    RaiseBuffersCorrupt();
  }
  std::size_t flagged = 0;
  for (const std::unique_ptr<TBuffer>& b : pool_) {
    if (b->WriteFlag()) ++flagged;
  }
  if (flagged != write_buffers_.size()) RaiseBuffersCorrupt();
  std::vector<const TBuffer*> queued(write_buffers_.begin(), write_buffers_.end());
  std::sort(queued.begin(), queued.end(), std::less<>());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (queued[i] == nullptr || !queued[i]->WriteFlag() ||
        CachedBuffer(queued[i]->Number()) != queued[i] || (i > 0 && queued[i - 1] == queued[i])) {
      RaiseBuffersCorrupt();
    }
  }
}

void TBufferedFile::KeepOldImage(TBuffer& buffer) {
  if (!buffer.on_disk_ || buffer.IsDirty() || &buffer.owner_ != this) return;
  const std::size_t at = old_image_bytes_.size();
  if (!old_images_.emplace(buffer.Number(), at).second) return;
  // Write expects a zero-filled area of the block's size.
  old_image_bytes_.resize(at + static_cast<std::size_t>(IOBlockSize()), 0);
  try {
    buffer.Write(old_image_bytes_.data() + at);
  } catch (...) {
    old_images_.erase(buffer.Number());
    old_image_bytes_.resize(at);
    throw;
  }
}

const std::uint8_t* TBufferedFile::OldImage(std::int32_t number) const {
  if (old_images_.empty()) return nullptr;
  const auto found = old_images_.find(number);
  return found != old_images_.end() ? old_image_bytes_.data() + found->second : nullptr;
}

const std::uint8_t* TBufferedFile::DiskHeaderImage(std::int32_t size) const {
  return size > 0 && static_cast<std::size_t>(size) <= disk_header_.size() ? disk_header_.data()
                                                                            : nullptr;
}

void TBufferedFile::ForgetOldImages() {
  old_images_.clear();
  // A large transaction's images are given back; a small flush's stay
  // allocated for the next.
  if (old_image_bytes_.capacity() > (1u << 20)) {
    std::vector<std::uint8_t>().swap(old_image_bytes_);
  } else {
    old_image_bytes_.clear();
  }
}

void TBufferedFile::FreeBuffers() {
  ForgetOldImages();
  // Whoever drops the cache expects the disk to have changed.
  disk_header_.clear();
  write_buffers_.clear();
  first_buffer_ = nullptr;
  last_buffer_ = nullptr;
  search_start_ = nullptr;
  search_exhausted_ = false;
  by_number_.clear();
  pool_.clear();
}

void TBufferedFile::DropBuffer(TBuffer* buffer) {
  LeaveWriteQueue(buffer);
  Unlink(buffer);
  TakeFromList(buffer);
  RemoveFromPool(buffer);
}

void TBufferedFile::AdjustBuffers() {
  const std::int32_t max_count = GetMaxBufferCount();
  // The victims are the clean unpinned buffers nearest the least recently
  // used end, as many as the cache holds beyond its budget. A cache that
  // grew inside a transaction may give back tens of thousands of them: they
  // are unlinked one by one but leave the pool in one compacting pass.
  std::int32_t excess = BufferCount() - max_count;
  if (excess > 0) {
    std::vector<TBuffer*> victims;
    for (TBuffer* b = last_buffer_; b != nullptr && excess > 0; b = b->prev_buffer_) {
      if (!b->IsDirty() && b->UseCount() == 0) {
        victims.push_back(b);
        --excess;
      }
    }
    if (!victims.empty()) {
      for (TBuffer* b : victims) {
        LeaveWriteQueue(b);
        Unlink(b);
        by_number_.erase(b->Number());
        // Marks the buffer for the passes below; it is destroyed there.
        b->number_ = 0;
      }
      std::erase_if(pool_, [](const std::unique_ptr<TBuffer>& b) { return b->number_ == 0; });
      for (std::size_t i = 0; i < pool_.size(); ++i) pool_[i]->pool_index_ = i;
    }
  }
  buffer_capacity_ = std::max(BufferCount(), max_count);
  write_buffers_.reserve(static_cast<std::size_t>(buffer_capacity_));
}

}  // namespace vedrix
