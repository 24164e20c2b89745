// TRecord and the record hash.
#include "engine/core/record_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

// Brings raw records into a uniform form, hashes them, and moves them between the file areas and
// the cache. The hash covers the bytes from 25 on, so leftover bytes would give equal values
// different digests unless the record is canonicalized first. TRecord copies before it deciphers
// or enciphers, so the read area and the cached bytes are not altered by the cipher. Its setters
// write straight into the buffer, and all but SetOriginalNumber mark it dirty.
void CanonicalizeRecord(std::uint8_t* record, std::int32_t record_length,
                        std::span<const TFieldDefinition* const> fields) {
  const std::int32_t length = record_length;
  // One mark per byte that the final sweep must keep. The prefix is marked whole so that status,
  // numbers and hash survive.
  std::vector<bool> owned(static_cast<std::size_t>(length), false);
  std::fill(owned.begin(), owned.begin() + kRecordPrefixSize, true);
  for (const TFieldDefinition* field : fields) {
    if (field->ExpressionField) continue;
    const std::int32_t end = field->Offset + 1 + field->DataSize;
    if (field->Offset < kRecordPrefixSize || end > length) continue;
    std::uint8_t* flag = record + field->Offset;
    std::uint8_t* value = flag + 1;
    owned[field->Offset] = true;
    // A BLOB slot keeps its chain number (or open handle) and signature
    // whatever its null state: the chain belongs to the record slot.
    if (field->DataType == dtBLOB) {
      std::fill(owned.begin() + field->Offset + 1, owned.begin() + end, true);
      continue;
    }
    // Only the flag is marked as owned here; the value is already zero, so the sweep changes
    // nothing in it.
    if (*flag == 0) {
      std::memset(value, 0, field->DataSize);
      continue;
    }
    // Types other than strings keep this full size, so the memset below clears no bytes of them.
    std::int32_t used = field->DataSize;
    if (field->DataType == dtSTRING && field->SubType != stWIDE) {
      // The search is bounded by DataSize, so a string that fills its field without a terminator
      // is kept whole. With DataSize 10, "abc" uses 4 bytes and the other 6 are cleared.
      used = static_cast<std::int32_t>(strnlen(reinterpret_cast<char*>(value), field->DataSize));
      if (used < field->DataSize) ++used;  // the terminator
    } else if (field->DataType == dtSTRING) {
      // Steps by two-byte units, because one zero byte may be half of a character; only a pair of
      // zeros ends the string. Two characters in 10 bytes give n = 4 and used = 6.
      std::int32_t n = 0;
      while (n + 1 < field->DataSize && (value[n] != 0 || value[n + 1] != 0)) n += 2;
      used = std::min<std::int32_t>(n + 2, field->DataSize);
    }
    std::memset(value + used, 0, static_cast<std::size_t>(field->DataSize - used));
    std::fill(owned.begin() + field->Offset + 1, owned.begin() + end, true);
  }
  // Clears the gaps: in a 40-byte record whose one field has Offset 25 and DataSize 4, bytes 30 to
  // 39 become zero.
  for (std::int32_t i = kRecordPrefixSize; i < length; ++i) {
    if (!owned[static_cast<std::size_t>(i)]) record[i] = 0;
  }
}

TMD5Digest CalcRecordHash(const std::uint8_t* record, std::int32_t record_length,
                          std::span<const TFieldDefinition* const> fields, bool result_set) {
  const std::uint8_t* body = record + kRecordPrefixSize;
  const std::size_t body_length = static_cast<std::size_t>(record_length - kRecordPrefixSize);
  bool zero_excluded = result_set;
  for (const TFieldDefinition* f : fields) {
    if (f->DataType == dtBLOB) zero_excluded = true;
  }
  TMD5Digest digest;
  if (!zero_excluded) {
    MD5DigestBuffer(body, body_length, digest);
    return digest;
  }
  std::vector<std::uint8_t> copy(body, body + body_length);
  for (const TFieldDefinition* f : fields) {
    if (f->DataType != dtBLOB && !f->Hidden) continue;
    // The copy begins at record byte 25, so offsets are shifted: Offset 30 with DataSize 8 clears
    // bytes 5 to 13 of the copy, flag included.
    const std::int64_t start = std::int64_t{f->Offset} - kRecordPrefixSize;
    const std::int64_t end = start + f->DataSize + 1;
    if (start < 0 || end > static_cast<std::int64_t>(body_length)) continue;
    std::fill(copy.begin() + start, copy.begin() + end, 0);
  }
  MD5DigestBuffer(copy.data(), copy.size(), digest);
  return digest;
}

TRecord::TRecord(TDataFile& owner) : TBuffer(owner), data_file_(owner) {
  // The prefix accessors never reach past the allocation.
  SetBufferSize(kRecordPrefixSize);
}

void TRecord::Read(const std::uint8_t* read_buffer) {
  // The flag skips one read only; clearing it lets a later call load the buffer.
  if (ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  // Copying now would overwrite bytes somebody is using or changes not yet written.
  if (UseCount() > 0 || IsDirty()) return;
  const std::size_t length =
      std::min<std::size_t>(data_file_.RecordLength(), static_cast<std::size_t>(BufferSize()));
  std::memcpy(Buffer(), read_buffer, length);
  data_file_.DecryptArea(Buffer(), length);
  SetIsDirty(false);
}

void TRecord::Write(std::uint8_t* write_buffer) {
  // The write area holds RecordLength bytes, zero-filled by the cache.
  const std::size_t length = data_file_.RecordLength();
  std::memcpy(write_buffer, Buffer(),
              std::min<std::size_t>(length, static_cast<std::size_t>(BufferSize())));
  data_file_.EncryptArea(write_buffer, length);
}

void TRecord::SetStatus(std::uint8_t value) {
  Buffer()[kRecordStatusOffset] = value;
  SetIsDirty(true);
}

// The same four bytes hold a chain link or the original number, and the status tells which; a live
// record's number must not be followed as a link.
std::int32_t TRecord::NextFreeNumber() const {
  return Status() == kRecordDeleted ? DecodeInt32(Buffer() + kRecordNumberOffset) : 0;
}

void TRecord::SetNextFreeNumber(std::int32_t value) {
  EncodeInt32(Buffer() + kRecordNumberOffset, value);
  SetIsDirty(true);
}

std::int32_t TRecord::OriginalNumber() const { return DecodeInt32(Buffer() + kRecordNumberOffset); }

void TRecord::SetOriginalNumber(std::int32_t value) {
  EncodeInt32(Buffer() + kRecordNumberOffset, value);
}

std::int32_t TRecord::ID() const { return DecodeInt32(Buffer() + kRecordIDOffset); }

void TRecord::SetID(std::int32_t value) {
  EncodeInt32(Buffer() + kRecordIDOffset, value);
  SetIsDirty(true);
}

TMD5Digest TRecord::Hash() const {
  TMD5Digest digest;
  std::memcpy(digest.data(), Buffer() + kRecordHashOffset, digest.size());
  return digest;
}

// Stores the digest as given, so it must be calculated after the last field change. It lies in
// bytes 9 to 24, outside the hashed range, so storing it does not alter the record's hash.
void TRecord::SetHash(const TMD5Digest& value) {
  std::memcpy(Buffer() + kRecordHashOffset, value.data(), value.size());
  SetIsDirty(true);
}

}  // namespace vedrix
