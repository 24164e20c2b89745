/*
 * Keeps two lists in step: buffers_ owns the open BLOB buffers, and written_ points at those the
 * running change wrote. A buffer enters through Add, may be noted by MarkWritten, and leaves
 * through Free, FreeIf, Clear or, after a commit, ReleaseWritten. Each of these also drops its
 * pointer from written_, which would otherwise dangle.
 */
#include "engine/cursor/cursor_blobs.h"

#include <algorithm>
#include <set>

namespace vedrix {

TBlobBuffer* TCursorBlobs::Find(THandle Handle) const {
  if (Handle == kNoHandle) return nullptr;
  for (const auto& buffer : buffers_) {
    if (buffer->Handle() == Handle) return buffer.get();
  }
  return nullptr;
}

TBlobBuffer* TCursorBlobs::FindBySlot(std::int32_t Slot) const {
  if (Slot >= 0) return nullptr;
  // Slot -5 finds handle 5. Widening comes before the negation because the lowest 32-bit value has
  // no positive counterpart in 32 bits.
  return Find(static_cast<THandle>(-static_cast<std::int64_t>(Slot)));
}

bool TCursorBlobs::Holds(const TBlobBuffer* Buffer) const {
  return std::any_of(buffers_.begin(), buffers_.end(), [Buffer](const auto& open) { return open.get() == Buffer; });
}

TBlobBuffer& TCursorBlobs::Add(std::unique_ptr<TBlobBuffer> Buffer) {
  buffers_.push_back(std::move(Buffer));
  // The reference survives later growth of the vector, which moves the owning pointers and not the
  // buffers.
  return *buffers_.back();
}

void TCursorBlobs::Free(const TBlobBuffer& Buffer) {
  // Must come before the erase below, which destroys the object Buffer refers to.
  std::erase(written_, &Buffer);
  std::erase_if(buffers_, [&Buffer](const auto& open) { return open.get() == &Buffer; });
}

void TCursorBlobs::FreeIf(const std::function<bool(const TBlobBuffer&)>& Drop) {
  // Runs from the end so that an erase shifts only buffers already asked about, and none is
  // skipped.
  for (std::size_t i = buffers_.size(); i-- > 0;) {
    if (!Drop(*buffers_[i])) continue;
    std::erase(written_, buffers_[i].get());
    buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TCursorBlobs::Clear() {
  written_.clear();
  buffers_.clear();
}

void TCursorBlobs::MarkWritten(TBlobBuffer& Buffer) {
  if (std::find(written_.begin(), written_.end(), &Buffer) == written_.end()) written_.push_back(&Buffer);
}

void TCursorBlobs::ReleaseWritten() {
  // The list is emptied before the buffers go; the local copy is then used for address comparison
  // alone.
  const std::vector<TBlobBuffer*> written = std::move(written_);
  written_.clear();
  for (const TBlobBuffer* buffer : written) {
    std::erase_if(buffers_, [buffer](const auto& open) { return open.get() == buffer; });
  }
}

std::string TCursorBlobs::CheckInvariants(const TDataCursorBase* Owner) const {
  if (buffers_.size() > kMaxOpenBlobs) {
    return std::to_string(buffers_.size()) + " open BLOBs, more than the limit of " +
           std::to_string(kMaxOpenBlobs);
  }
  std::set<THandle> handles;
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    const TBlobBuffer* buffer = buffers_[i].get();
    const std::string which = "open BLOB " + std::to_string(i);
    if (buffer == nullptr) return which + " has no buffer";
    if (buffer->Handle() == kNoHandle) return which + " has no handle";
    // Find returns the first match, so a second buffer with the same handle could not be reached.
    if (!handles.insert(buffer->Handle()).second) {
      return which + " shares handle " + std::to_string(buffer->Handle()) + " with another";
    }
    if (buffer->DataCursor() != Owner) return which + " belongs to another cursor";
    if (buffer->UseCount() == 0) return which + " is open but not in use";
    if (buffer->OpenMode() < 1 || buffer->OpenMode() > 3) {
      return which + " has open mode " + std::to_string(buffer->OpenMode());
    }
  }
  for (std::size_t i = 0; i < written_.size(); ++i) {
    const TBlobBuffer* buffer = written_[i];
    // Compares addresses without following the pointer, so an entry whose buffer is gone can still
    // be reported.
    const bool open = std::any_of(buffers_.begin(), buffers_.end(),
                                  [buffer](const auto& b) { return b.get() == buffer; });
    if (!open) return "written BLOB " + std::to_string(i) + " is not an open buffer";
    if (std::count(written_.begin(), written_.end(), buffer) > 1) {
      return "written BLOB " + std::to_string(i) + " is listed twice";
    }
  }
  return {};
}

}  // namespace vedrix
