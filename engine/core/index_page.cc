// Index pages: header codec, the packed entry codec of the four key
// compressions, and the page buffer's entry, count and compression
// bookkeeping.
#include "engine/core/index_page.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "engine/lib/fixed_codec.h"
#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// TPageHeader

void TPageHeader::EncodeTo(std::uint8_t* dst) const {
  // The fields lie back to back without padding in bytes 0 to 12: type at 0, key count at 1, left
  // number at 3, right number at 7, compressed size at 11. DecodeFrom reads the same offsets, so a
  // change here has to be made there too.
  dst[0] = PageType;
  EncodeFixed16(dst + 1, NumberOfKeys);
  EncodeInt32(dst + 3, LeftNumber);
  EncodeInt32(dst + 7, RightNumber);
  EncodeFixed16(dst + 11, CompressedSize);
}

// Takes the bytes as they are, without judging them. Read checks the page type afterwards, and
// UnpackKeys checks the key count and replaces CompressedSize by the size it measured.
void TPageHeader::DecodeFrom(const std::uint8_t* src) {
  PageType = src[0];
  NumberOfKeys = DecodeFixed16(src + 1);
  LeftNumber = DecodeInt32(src + 3);
  RightNumber = DecodeInt32(src + 7);
  CompressedSize = DecodeFixed16(src + 11);
}

// ---------------------------------------------------------------------------
// The entry codec

namespace {

// Offsets inside an in-memory entry.
inline std::int32_t NumberOffset(const TPageKeyFormat& f) { return f.KeySize; }
// An in-memory entry has the same layout for every compression and page type: key, 4-byte number,
// 4-byte lower-key count, lead byte, trail byte. With KeySize 20 the number is at 20, the
// lower-key count at 24, lead at 28 and trail at 29. Fields that a page type does not store on
// disk still have their place here.
inline std::int32_t LowerCountOffset(const TPageKeyFormat& f) { return f.KeySize + 4; }
inline std::int32_t LeadOffset(const TPageKeyFormat& f) { return f.KeySize + 8; }
inline std::int32_t TrailOffset(const TPageKeyFormat& f) { return f.KeySize + 9; }

// Answers for the format alone. Branch pages carry no count bytes whatever the format says, so
// callers also need IsCompressedLeaf before they act on this.
inline bool StoresLead(const TPageKeyFormat& f) {
  return f.KeyCompressionType == kCompressDuplicate || f.KeyCompressionType == kCompressFull;
}
inline bool StoresTrail(const TPageKeyFormat& f) {
  return f.KeyCompressionType == kCompressTrailing || f.KeyCompressionType == kCompressFull;
}

// Whether a non-unique key's record ID is stored apart from the shortened
// middle: only when zeros were cut just before it.
inline bool SplitsRecordID(const TPageKeyFormat& f, std::uint8_t trail) {
  // With a trail of 0 the middle and the record ID are adjacent in the key, and one copy covers
  // both.
  return !f.KeyUnique && trail > 0;
}

}  // namespace

// Bytes one entry takes on disk. For a fully compressed leaf with KeySize 20, lead 6 and trail 5
// that is 20 - 6 - 5 + 6 = 15: two count bytes, nine key bytes and the 4-byte number. The sizes
// must agree with what PackEntries writes, since its fit test adds them up.
std::int32_t PackedEntrySize(const TPageKeyFormat& format, std::uint8_t page_type, std::uint8_t lead,
                             std::uint8_t trail) {
  const std::int32_t k = format.KeySize;
  // Branch entries are stored whole, so lead and trail are ignored here. The extra 4 bytes are the
  // lower-key count, left out when the index keeps no statistics.
  if (IsBranchPage(page_type)) return k + (format.NoKeyStatistics ? 4 : 8);
  switch (format.KeyCompressionType) {
    case kCompressDuplicate:
      return k - lead + 5;
    case kCompressTrailing:
      return k - trail + 5;
    case kCompressFull:
      return k - lead - trail + 6;
    default:
      return k + 4;
  }
}

// Counts the leading bytes that the key shares with the one before it. A null previous key stands
// for the first entry of a page, which must be readable without any other entry.
std::uint8_t CalcLeadCount(const TPageKeyFormat& format, const std::uint8_t* previous_key,
                           const std::uint8_t* key) {
  if (previous_key == nullptr || !StoresLead(format)) return 0;
  return static_cast<std::uint8_t>(CommonPrefixLength(previous_key, key, format.KeySize));
}

// Counts zero bytes at the key's end, looking only at the bytes that the lead has not already
// taken. The lead must therefore be known first; this is what keeps lead + trail within KeySize.
std::uint8_t CalcTrailCount(const TPageKeyFormat& format, const std::uint8_t* key, std::uint8_t lead) {
  if (!StoresTrail(format)) return 0;
  const std::int32_t k = format.KeySize;
  const std::int32_t rest = k - lead;
  if (format.KeyUnique) {
    // A key equal to its predecessor over its whole length leaves nothing to count.
    if (rest <= 0) return 0;
    return static_cast<std::uint8_t>(TrailingZeroCount(key + k - 1, static_cast<std::size_t>(rest)));
  }
  // The record ID always stays; the zeros counted end just before it.
  if (rest < kKeyRecordIDSize + 1) return 0;
  // Suppose KeySize is 20, lead 6 and the record ID 4 bytes: the scan starts at byte 15 and goes
  // back over at most 10 bytes, to byte 6.
  return static_cast<std::uint8_t>(
      TrailingZeroCount(key + k - kKeyRecordIDSize - 1, static_cast<std::size_t>(rest - kKeyRecordIDSize)));
}

// Tests a claimed key count against the smallest size its entries could have, so that an
// impossible count is refused before memory is taken for it. Passing is no proof that the entries
// fit: UnpackEntries still checks each compressed entry as it goes.
bool EntryCountFits(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                    std::size_t src_size) {
  if (count < 0) return false;
  std::int64_t smallest;
  if (!IsCompressedLeaf(format, page_type)) {
    smallest = PackedEntrySize(format, page_type, 0, 0);
  } else {
    // The count bytes and the record are always there; the key shrinks by
    // at most 254 bytes per count byte.
    const std::int64_t lead_cut = StoresLead(format) ? kMaxPackCount : 0;
    const std::int64_t trail_cut = StoresTrail(format) ? kMaxPackCount : 0;
    const std::int64_t count_bytes = (StoresLead(format) ? 1 : 0) + (StoresTrail(format) ? 1 : 0);
    // For full compression and KeySize 20 the key part can shrink to 0, which leaves 2 + 4 = 6
    // bytes per entry. An area of 4083 bytes can then hold at most 680 entries.
    smallest = count_bytes + 4 + std::max<std::int64_t>(0, format.KeySize - lead_cut - trail_cut);
  }
  return smallest * count <= static_cast<std::int64_t>(src_size);
}

// Expands count packed entries into full in-memory ones. The caller provides count * EntrySize()
// zeroed bytes in entries. On false, packed_size is 0 but some entries may already be written, so
// the caller has to discard them all.
bool UnpackEntries(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                   const std::uint8_t* src, std::size_t src_size, std::uint8_t* entries,
                   std::int32_t& packed_size) {
  packed_size = 0;
  if (!EntryCountFits(format, page_type, count, src_size)) return false;
  const std::int32_t k = format.KeySize;
  const std::size_t entry_size = static_cast<std::size_t>(format.EntrySize());

  if (!IsCompressedLeaf(format, page_type)) {
    // Fixed-size entries: the whole run must fit before anything is read.
    const std::size_t disk_size = static_cast<std::size_t>(PackedEntrySize(format, page_type, 0, 0));
    if (static_cast<std::uint64_t>(disk_size) * static_cast<std::uint64_t>(count) > src_size) return false;
    const bool branch = IsBranchPage(page_type);
    // A branch's lower-key counts say how many keys lie below each entry:
    // none is negative, and together they fit the 32 bits every count of
    // the tree has.
    std::int64_t lower_keys = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint8_t* in = src + static_cast<std::size_t>(i) * disk_size;
      std::uint8_t* out = entries + static_cast<std::size_t>(i) * entry_size;
      // Key and number are adjacent both on disk and in memory, so one copy moves the two.
      std::memcpy(out, in, static_cast<std::size_t>(k) + 4);
      if (branch && !format.NoKeyStatistics) {
        const std::int32_t lower = DecodeInt32(in + k + 4);
        // The sum is kept in 64 bits, so adding a count before testing it cannot overflow.
        lower_keys += lower;
        if (lower < 0 || lower_keys > std::numeric_limits<std::int32_t>::max()) return false;
        std::memcpy(out + LowerCountOffset(format), in + k + 4, 4);
      }
    }
    packed_size = static_cast<std::int32_t>(disk_size * static_cast<std::size_t>(count));
    return true;
  }

  const bool lead_byte = StoresLead(format);
  const bool trail_byte = StoresTrail(format);
  std::size_t pos = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* out = entries + static_cast<std::size_t>(i) * entry_size;
    const std::size_t count_bytes = (lead_byte ? 1u : 0u) + (trail_byte ? 1u : 0u);
    // pos stays at or below src_size throughout, so this unsigned difference cannot wrap.
    // Comparing what is left, rather than pos plus a length, keeps it that way.
    if (src_size - pos < count_bytes) return false;
    std::uint8_t lead = lead_byte ? src[pos] : 0;
    const std::uint8_t trail = trail_byte ? src[pos + (lead_byte ? 1 : 0)] : 0;
    pos += count_bytes;
    if (i == 0) lead = 0;  // the first entry of a page shares nothing
    // Without this test the stored length below would become negative and turn into a huge
    // unsigned size.
    if (lead > k || trail > k || lead + trail > k) return false;
    const bool split = SplitsRecordID(format, trail);
    // A split entry must store the whole record ID. With KeySize 20, a 4-byte record ID, lead 10
    // and trail 7, only 3 bytes are stored, fewer than the ID needs, and the middle length would
    // wrap.
    if (split && lead + trail + kKeyRecordIDSize > k) return false;
    const std::size_t stored = static_cast<std::size_t>(k - lead - trail);
    if (src_size - pos < stored + 4) return false;

    // The previous entry is already fully expanded, so its first bytes complete this key. This is
    // why entries can only be expanded in order from the start of the page. The first entry has
    // lead 0 and does not reach before the buffer.
    if (lead > 0) std::memcpy(out, out - entry_size, lead);
    if (split) {
      // lead part | middle | trail zeros | record ID
      const std::size_t middle = stored - kKeyRecordIDSize;
      // With KeySize 20, lead 6, trail 5 and a 4-byte record ID, 9 bytes are stored: 5 go to bytes
      // 6 to 10, bytes 11 to 15 stay zero, and the record ID goes to bytes 16 to 19.
      std::memcpy(out + lead, src + pos, middle);
      std::memcpy(out + k - kKeyRecordIDSize, src + pos + middle, kKeyRecordIDSize);
    } else {
      std::memcpy(out + lead, src + pos, stored);
    }
    // The trail zeros are already zero: the caller zero-filled the entries.
    pos += stored;
    std::memcpy(out + NumberOffset(format), src + pos, 4);
    pos += 4;
    // The counts stay with the expanded entry so that EntryPackedSize can give its disk size
    // without comparing keys again.
    out[LeadOffset(format)] = lead;
    out[TrailOffset(format)] = trail;
  }
  packed_size = static_cast<std::int32_t>(pos);
  return true;
}

// The reverse of UnpackEntries. It works out the lead and trail counts afresh from the key bytes
// and stores them in the entries, which is why entries is not const. Returns the bytes written, or
// -1 with dst untouched when the entries need more than dst_size.
std::int32_t PackEntries(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                         std::uint8_t* entries, std::uint8_t* dst, std::size_t dst_size) {
  const std::int32_t k = format.KeySize;
  const std::size_t entry_size = static_cast<std::size_t>(format.EntrySize());
  const bool compressed = IsCompressedLeaf(format, page_type);
  const bool branch = IsBranchPage(page_type);
  const bool lead_byte = StoresLead(format);
  const bool trail_byte = StoresTrail(format);

  // Counts first, so that nothing is written when the entries do not fit.
  std::size_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = entries + static_cast<std::size_t>(i) * entry_size;
    std::uint8_t lead = 0;
    std::uint8_t trail = 0;
    if (compressed) {
      // In memory the previous key is complete, so the comparison runs over full keys. The trail
      // follows because it depends on the lead.
      lead = CalcLeadCount(format, i == 0 ? nullptr : entry - entry_size, entry);
      trail = CalcTrailCount(format, entry, lead);
    }
    // Entries of uncompressed pages get zeros here, which clears counts left from earlier use of
    // the bytes.
    entry[LeadOffset(format)] = lead;
    entry[TrailOffset(format)] = trail;
    total += static_cast<std::size_t>(PackedEntrySize(format, page_type, lead, trail));
  }
  if (total > dst_size) return -1;

  std::size_t pos = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries + static_cast<std::size_t>(i) * entry_size;
    if (!compressed) {
      std::memcpy(dst + pos, entry, static_cast<std::size_t>(k) + 4);
      pos += static_cast<std::size_t>(k) + 4;
      if (branch && !format.NoKeyStatistics) {
        std::memcpy(dst + pos, entry + LowerCountOffset(format), 4);
        pos += 4;
      }
      continue;
    }
    const std::uint8_t lead = entry[LeadOffset(format)];
    const std::uint8_t trail = entry[TrailOffset(format)];
    // Lead byte before trail byte, the order in which UnpackEntries reads them.
    if (lead_byte) dst[pos++] = lead;
    if (trail_byte) dst[pos++] = trail;
    const std::size_t stored = static_cast<std::size_t>(k - lead - trail);
    // The zeros between middle and record ID are skipped; the trail byte is enough to restore
    // them.
    if (SplitsRecordID(format, trail)) {
      const std::size_t middle = stored - kKeyRecordIDSize;
      std::memcpy(dst + pos, entry + lead, middle);
      std::memcpy(dst + pos + middle, entry + k - kKeyRecordIDSize, kKeyRecordIDSize);
    } else {
      std::memcpy(dst + pos, entry + lead, stored);
    }
    pos += stored;
    std::memcpy(dst + pos, entry + NumberOffset(format), 4);
    pos += 4;
  }
  return static_cast<std::int32_t>(pos);
}

// ---------------------------------------------------------------------------
// TPage

// A page's bytes are its entries (or, for a data page, AllocateBuffer's
// zeroed area): the allocation is reserved, not filled, since pages are
// made for every index walk.
TPage::TPage(TIndexFile& owner) : TBuffer(owner, TReserveOnly{}) {}

// The cast holds because the constructor accepts nothing but a TIndexFile as owner.
TIndexFile& TPage::IndexFile() const { return static_cast<TIndexFile&>(BufferedFile()); }

// Callers in this class carry on without a return after it, so they depend on the raise not coming
// back.
void TPage::RaiseCorrupt() const { BufferedFile().RaiseBuffersCorrupt(); }

// Entries are numbered from 1. There is no range check here: callers test InRange first or loop
// from 1 to NumberOfKeys.
std::uint8_t* TPage::Entry(std::int32_t key_counter) {
  return Buffer() + static_cast<std::size_t>(key_counter - 1) * static_cast<std::size_t>(format_.EntrySize());
}

const std::uint8_t* TPage::Entry(std::int32_t key_counter) const {
  return Buffer() + static_cast<std::size_t>(key_counter - 1) * static_cast<std::size_t>(format_.EntrySize());
}

// Fits the buffer to count entries and leaves the header's key count to the caller. New bytes are
// zeroed because the allocation is reserved without a fill, and UnpackEntries relies on zeros for
// the trail bytes it skips.
void TPage::ResizeEntries(std::uint16_t count) {
  const std::int32_t old_size = Size();
  const std::int64_t wanted = static_cast<std::int64_t>(count) * format_.EntrySize();
  if (wanted > std::numeric_limits<std::int32_t>::max()) RaiseCorrupt();
  const auto new_size = static_cast<std::int32_t>(wanted);
  SetSize(new_size);
  if (new_size > old_size) {
    std::memset(Buffer() + old_size, 0, static_cast<std::size_t>(new_size - old_size));
  }
}

// Header and format travel with the bytes, since the entry offsets depend on the key size: the
// bytes alone could not be read. A buffer that is not a page has neither, and only the base copy
// is made.
void TPage::Copy(const TBuffer& buffer_to_copy) {
  const auto* other = dynamic_cast<const TPage*>(&buffer_to_copy);
  if (other == nullptr) {
    TBuffer::Copy(buffer_to_copy);
    return;
  }
  SetSize(other->Size());
  TBuffer::Copy(*other);
  header_ = other->header_;
  format_ = other->format_;
}

// Makes the page empty and copies the key format from the definition slot. The page works from
// this copy, so a later change to the definition does not reach it until it is initialized again.
// A position outside the slots leaves the default format.
void TPage::Initialize(std::uint8_t definition_pos) {
  // The page is emptied (Size 0): whatever grows it zeroes the new bytes,
  // so the old ones need no fill (a fresh page per index walk is common).
  ClearFlags();
  header_ = TPageHeader{};
  format_ = TPageKeyFormat{};
  if (definition_pos < kIndexSlotCount) {
    const TIndexDefinition& definition = IndexFile().GetIndexDefinition(definition_pos);
    format_.KeySize = definition.KeySize;
    format_.KeyUnique = definition.KeyUnique;
    format_.KeyCompressionType = definition.KeyCompressionType;
    format_.NoKeyStatistics = definition.NoKeyStatistics;
  }
  SetSize(0);
}

// Sizes the buffer to the page area behind the header, for pages of raw bytes. Only bytes beyond
// the old size are zeroed; those already held stay as they are.
void TPage::AllocateBuffer() {
  const std::int32_t old_size = Size();
  const std::int32_t size = std::max(IndexFile().IOBlockSize() - kPageHeaderSize, 0);
  SetSize(size);
  if (size > old_size) std::memset(Buffer() + old_size, 0, static_cast<std::size_t>(size - old_size));
}

// Loads the page from its slice of the read area, unless the copy in memory must be kept. A page
// that fails a check is emptied before the error is raised, so no damaged entries stay in the
// buffer.
void TPage::Read(const std::uint8_t* read_buffer) {
  if (ReadFlag()) {
    // Written while the read that brought this page was under way: the
    // slice in the read area is older than the page.
    SetReadFlag(false);
    return;
  }
  // A dirty page holds changes the file does not have yet, and a page in use has holders who may
  // be looking at its entries.
  if (UseCount() > 0 || IsDirty()) return;

  const std::int32_t page_size = IndexFile().IOBlockSize();
  if (page_size < kPageHeaderSize) RaiseCorrupt();
  const std::uint8_t* page = read_buffer;
  std::vector<std::uint8_t> plain;
  // Encryption covers the header too, so the page is decrypted before the header is decoded. This
  // happens in a copy, because the read area is not this page's to change.
  if (IndexFile().Encrypted()) {
    plain.assign(read_buffer, read_buffer + page_size);
    IndexFile().DecryptArea(plain.data(), plain.size());
    page = plain.data();
  }

  TPageHeader header;
  header.DecodeFrom(page);
  const std::size_t data_size = static_cast<std::size_t>(page_size - kPageHeaderSize);
  if (header.PageType > kPageData) {
    header_ = TPageHeader{};
    SetSize(0);
    RaiseCorrupt();
  }
  // UnpackKeys takes the page type and key count from header_, so it has to be set before the
  // call.
  header_ = header;
  if (header.PageType == kPageData) {
    AllocateBuffer();
    std::memcpy(Buffer(), page + kPageHeaderSize, data_size);
  } else {
    UnpackKeys(page + kPageHeaderSize, data_size);
  }
  SetIsDirty(false);
}

void TPage::UnpackKeys(const std::uint8_t* src, std::size_t src_size) {
  // ResizeEntries zeroes only the bytes it adds. Starting from size 0 makes every entry byte zero,
  // as UnpackEntries requires.
  SetSize(0);
  if (!EntryCountFits(format_, header_.PageType, header_.NumberOfKeys, src_size)) {
    // Refused before anything is allocated for the claimed entries.
    header_ = TPageHeader{};
    RaiseCorrupt();
  }
  ResizeEntries(header_.NumberOfKeys);
  std::int32_t packed = 0;
  if (!UnpackEntries(format_, header_.PageType, header_.NumberOfKeys, src, src_size, Buffer(), packed)) {
    // Leave an empty page behind, never half-expanded keys.
    header_ = TPageHeader{};
    SetSize(0);
    RaiseCorrupt();
  }
  // A leaf's numbers are records of the data file: a number outside it
  // (damage) would send the reader to a record that does not exist.
  if (!IsBranchPage(header_.PageType)) {
    // (Counted wide: a damaged count may be any integer.)
    const std::int64_t records = std::int64_t{IndexFile().DataFile().Header().NextEndingRecord} - 1;
    // Records are numbered from 1 to NextEndingRecord - 1: with NextEndingRecord 101, a leaf may
    // point to records 1 to 100.
    for (std::int32_t i = 1; i <= header_.NumberOfKeys; ++i) {
      const std::int32_t record = GetRecordNumber(i);
      if (record < 1 || record > records) {
        header_ = TPageHeader{};
        SetSize(0);
        RaiseCorrupt();
      }
    }
  }
  // The size the entries really take, whatever the header said.
  header_.CompressedSize =
      IsCompressedLeaf(format_, header_.PageType) ? static_cast<std::uint16_t>(packed) : 0;
}

// Entries that do not fit are raised as corruption, so an overfull page must be divided before it
// is written. PageDataOverflowed is the test for that.
std::int32_t TPage::PackKeys(std::uint8_t* dst, std::size_t dst_size) {
  const std::int32_t written = PackEntries(format_, header_.PageType, header_.NumberOfKeys, Buffer(), dst, dst_size);
  if (written < 0) RaiseCorrupt();
  return written;
}

// Builds the disk form in a fixed order: clear, pack the entries, encode the header, encrypt.
// Packing also refreshes the stored lead and trail counts and CompressedSize, so writing changes
// the page object. The dirty flag is left to the caller.
void TPage::Write(std::uint8_t* write_buffer) {
  const std::int32_t page_size = IndexFile().IOBlockSize();
  if (page_size < kPageHeaderSize) RaiseCorrupt();
  // Clearing the area first keeps bytes from its earlier use out of the unused end of the page.
  std::memset(write_buffer, 0, static_cast<std::size_t>(page_size));
  const std::size_t data_size = static_cast<std::size_t>(page_size - kPageHeaderSize);
  if (header_.PageType == kPageData) {
    std::memcpy(write_buffer + kPageHeaderSize, Buffer(),
                std::min(data_size, static_cast<std::size_t>(std::max(Size(), 0))));
  } else if (header_.NumberOfKeys > 0) {
    const std::int32_t written = PackKeys(write_buffer + kPageHeaderSize, data_size);
    header_.CompressedSize =
        IsCompressedLeaf(format_, header_.PageType) ? static_cast<std::uint16_t>(written) : 0;
  } else {
    header_.CompressedSize = 0;
  }
  // The header comes after the entries because CompressedSize is known only once they are packed.
  // Encryption follows, as it covers the header too.
  header_.EncodeTo(write_buffer);
  if (IndexFile().Encrypted()) IndexFile().EncryptArea(write_buffer, static_cast<std::size_t>(page_size));
}

// ---- header properties ---------------------------------------------------------

void TPage::SetPageType(std::uint8_t value) {
  // As in the setters below, storing the value already there does not mark the page dirty, which
  // avoids a needless write.
  if (header_.PageType == value) return;
  header_.PageType = value;
  SetIsDirty(true);
}

// Changes the entry area along with the count: a higher count adds zeroed entries, a lower one
// drops those at the end. CompressedSize is not adjusted here.
void TPage::SetNumberOfKeys(std::uint16_t value) {
  if (header_.NumberOfKeys == value) return;
  header_.NumberOfKeys = value;
  ResizeEntries(value);
  SetIsDirty(true);
}

void TPage::SetLeftNumber(std::int32_t value) {
  if (header_.LeftNumber == value) return;
  header_.LeftNumber = value;
  SetIsDirty(true);
}

void TPage::SetRightNumber(std::int32_t value) {
  if (header_.RightNumber == value) return;
  header_.RightNumber = value;
  SetIsDirty(true);
}

// Capacity for entries stored uncompressed, rounded down. With 4083 bytes of room and 24 bytes per
// entry it is 170.
std::int32_t TPage::MaximumKeys() const {
  const std::int32_t room = IndexFile().IOBlockSize() - kPageHeaderSize;
  const std::int32_t per_entry = format_.KeySize + (HasStatistics() ? kBranchEntryOverhead : kLeafEntryOverhead);
  return room / per_entry;
}

// A compressed leaf is judged by CompressedSize, because its entries differ in length. The answer
// is therefore only as current as the last CalculateCompressedSize or UpdateCompressedSize.
bool TPage::PageDataOverflowed() const {
  if (header_.PageType == kPageData) return false;
  if (IsCompressedLeaf(format_, header_.PageType)) {
    return header_.CompressedSize > IndexFile().IOBlockSize() - kPageHeaderSize;
  }
  return header_.NumberOfKeys > MaximumKeys();
}

// ---- entries --------------------------------------------------------------------

std::uint8_t* TPage::GetKey(std::int32_t key_counter) {
  // The pointer leads into the page's own buffer. InsertKey can move the entries or the buffer
  // itself, so it must not be kept across an insert.
  return InRange(key_counter) ? Entry(key_counter) : nullptr;
}

const std::uint8_t* TPage::GetKey(std::int32_t key_counter) const {
  return InRange(key_counter) ? Entry(key_counter) : nullptr;
}

std::int32_t TPage::GetRecordNumber(std::int32_t key_counter) const {
  // 0 is no record number that UnpackKeys accepts on a leaf, so a leaf caller can tell it from a
  // real one.
  if (!InRange(key_counter)) return 0;
  return DecodeInt32(Entry(key_counter) + NumberOffset(format_));
}

void TPage::SetRecordNumber(std::int32_t key_counter, std::int32_t value) {
  if (!InRange(key_counter)) return;
  EncodeInt32(Entry(key_counter) + NumberOffset(format_), value);
  SetIsDirty(true);
}

// Inserts behind entry key_counter, with 0 meaning the front, and returns the new entry's position
// in the same variable. With 5 entries and key_counter 2, entries 3 to 5 become 4 to 6 and
// key_counter becomes 3. The new entry has number 0 and zero counts; SetRecordNumber and
// UpdateCompressedSize complete it.
void TPage::InsertKey(const std::uint8_t* new_buffer, std::int32_t& key_counter) {
  const std::uint16_t count = header_.NumberOfKeys;
  // The count is 16 bits wide, and one more key would wrap it to 0.
  if (count == 0xFFFF) RaiseCorrupt();
  // A key of this page would move with the entries, or go with the old
  // allocation when the buffer grows: take a copy first.
  std::vector<std::uint8_t> own_key;
  const std::uint8_t* buffer_begin = Buffer();
  const std::uint8_t* buffer_end = buffer_begin + BufferSize();
  // std::less and std::less_equal give a defined order even for pointers into different
  // allocations, which the plain operators do not promise.
  if (std::less_equal<>()(buffer_begin, new_buffer) && std::less<>()(new_buffer, buffer_end)) {
    own_key.assign(new_buffer, new_buffer + format_.KeySize);
    new_buffer = own_key.data();
  }
  key_counter = std::clamp<std::int32_t>(key_counter, 0, count);
  ResizeEntries(static_cast<std::uint16_t>(count + 1));
  header_.NumberOfKeys = static_cast<std::uint16_t>(count + 1);
  const std::size_t entry_size = static_cast<std::size_t>(format_.EntrySize());
  // The slot address is taken after the resize, because growing may have moved the buffer.
  std::uint8_t* slot = Buffer() + static_cast<std::size_t>(key_counter) * entry_size;
  std::memmove(slot + entry_size, slot, static_cast<std::size_t>(count - key_counter) * entry_size);
  std::memset(slot, 0, entry_size);
  std::memcpy(slot, new_buffer, format_.KeySize);
  ++key_counter;
  SetIsDirty(true);
#ifndef NDEBUG
  CheckInvariants();
#endif
}

void TPage::UpdateKey(const std::uint8_t* new_buffer, std::int32_t key_counter) {
  if (!InRange(key_counter)) return;
  // memmove allows new_buffer to be a key of this same page. Number, lower-key count and pack
  // counts of the entry are kept, so on a compressed leaf they still describe the old key.
  std::memmove(Entry(key_counter), new_buffer, format_.KeySize);
  SetIsDirty(true);
}

// Closes the gap left by the entry. On a compressed leaf UpdateCompressedSize has to run before
// this, since it still needs the entry that goes.
void TPage::DeleteKey(std::int32_t& key_counter) {
  if (!InRange(key_counter)) return;
  const std::uint16_t count = header_.NumberOfKeys;
  const std::size_t entry_size = static_cast<std::size_t>(format_.EntrySize());
  std::uint8_t* slot = Entry(key_counter);
  std::memmove(slot, slot + entry_size, static_cast<std::size_t>(count - key_counter) * entry_size);
  header_.NumberOfKeys = static_cast<std::uint16_t>(count - 1);
  SetSize(static_cast<std::int32_t>(header_.NumberOfKeys) * format_.EntrySize());
  // Keeps the position on an existing entry: deleting entry 5 of 5 gives 4, and deleting the sole
  // entry gives 0.
  if (key_counter > header_.NumberOfKeys) key_counter = header_.NumberOfKeys;
  SetIsDirty(true);
#ifndef NDEBUG
  CheckInvariants();
#endif
}

// With compression_settled the lead and trail counts and CompressedSize must match the keys
// exactly. Without it only the bounds are tested, which suits the time between a key change and
// the recount that follows it.
void TPage::CheckInvariants(bool compression_settled) const {
  if (header_.PageType > kPageData) RaiseCorrupt();
  if (header_.PageType == kPageData) return;  // raw bytes, no entries
  const std::int64_t entries =
      static_cast<std::int64_t>(header_.NumberOfKeys) * format_.EntrySize();
  if (entries > Size() || Size() > BufferSize()) RaiseCorrupt();
  if (!IsCompressedLeaf(format_, header_.PageType)) return;
  std::int32_t packed = 0;
  for (std::int32_t i = 1; i <= header_.NumberOfKeys; ++i) {
    const std::int32_t lead = GetLeadCount(i);
    const std::int32_t trail = GetTrailCount(i);
    if (lead + trail > format_.KeySize) RaiseCorrupt();
    if (compression_settled && (lead != CalcLeadCount(i) || trail != CalcTrailCount(i))) {
      RaiseCorrupt();
    }
    packed += EntryPackedSize(i);
  }
  // CompressedSize stops at 0xFFFF, so the sum is capped in the same way before comparing.
  if (compression_settled && std::min<std::int32_t>(packed, 0xFFFF) != header_.CompressedSize) {
    RaiseCorrupt();
  }
}

// ---- lower-key counts --------------------------------------------------------------

std::int32_t TPage::GetLowerKeyCount(std::int32_t key_counter) const {
  if (!InRange(key_counter)) return 0;
  // A leaf entry stands for one key, itself, so callers can add up counts without asking for the
  // page type.
  if (!IsBranchPage(header_.PageType)) return 1;
  return DecodeInt32(Entry(key_counter) + LowerCountOffset(format_));
}

void TPage::SetLowerKeyCount(std::int32_t key_counter, std::int32_t value) {
  if (!InRange(key_counter) || !HasStatistics()) return;
  EncodeInt32(Entry(key_counter) + LowerCountOffset(format_), value);
  SetIsDirty(true);
}

void TPage::IncLowerKeyCount(std::int32_t key_counter) {
  if (!InRange(key_counter) || !HasStatistics()) return;
  SetLowerKeyCount(key_counter, GetLowerKeyCount(key_counter) + 1);
}

void TPage::DecLowerKeyCount(std::int32_t key_counter) {
  if (!InRange(key_counter) || !HasStatistics()) return;
  SetLowerKeyCount(key_counter, GetLowerKeyCount(key_counter) - 1);
}

std::int32_t TPage::TotalLowerKeyCount() const {
  if (!IsBranchPage(header_.PageType)) return header_.NumberOfKeys;
  return SumOfLowerKeyCounts(header_.NumberOfKeys);
}

// The number of keys before entry key_counter. On a branch with counts 10, 20 and 30, position 3
// gives 30; on a leaf it gives 2. Positions below 1 give 0, and those past the end give the page's
// total.
std::int32_t TPage::GetPageKeyCount(std::int32_t key_counter) const {
  const std::int32_t last = std::clamp<std::int32_t>(key_counter - 1, 0, header_.NumberOfKeys);
  if (!IsBranchPage(header_.PageType)) return last;
  return SumOfLowerKeyCounts(last);
}

std::int32_t TPage::SumOfLowerKeyCounts(std::int32_t last) const {
  // Counts a page read from disk has are checked as it is read; these are
  // also those changed since, where a damaged tree could make them wrong.
  std::int64_t total = 0;
  for (std::int32_t i = 1; i <= last; ++i) {
    const std::int32_t count = GetLowerKeyCount(i);
    total += count;
    if (count < 0 || total > std::numeric_limits<std::int32_t>::max()) RaiseCorrupt();
  }
  return static_cast<std::int32_t>(total);
}

// ---- key compression ------------------------------------------------------------------

std::uint8_t TPage::GetLeadCount(std::int32_t key_counter) const {
  return InRange(key_counter) ? Entry(key_counter)[LeadOffset(format_)] : 0;
}

void TPage::SetLeadCount(std::int32_t key_counter, std::uint8_t value) {
  // The page is not marked dirty: the pack counts follow from the keys, and PackEntries works them
  // out again when writing.
  if (InRange(key_counter)) Entry(key_counter)[LeadOffset(format_)] = value;
}

std::uint8_t TPage::GetTrailCount(std::int32_t key_counter) const {
  return InRange(key_counter) ? Entry(key_counter)[TrailOffset(format_)] : 0;
}

void TPage::SetTrailCount(std::int32_t key_counter, std::uint8_t value) {
  if (InRange(key_counter)) Entry(key_counter)[TrailOffset(format_)] = value;
}

std::uint8_t TPage::CalcLeadCount(std::int32_t key_counter) const {
  if (!InRange(key_counter) || !IsCompressedLeaf(format_, header_.PageType)) return 0;
  // The namespace is spelled out because the member function of the same name hides the free one.
  return vedrix::CalcLeadCount(format_, key_counter > 1 ? Entry(key_counter - 1) : nullptr, Entry(key_counter));
}

std::uint8_t TPage::CalcTrailCount(std::int32_t key_counter) const {
  if (!InRange(key_counter) || !IsCompressedLeaf(format_, header_.PageType)) return 0;
  // Uses the stored lead count, not a fresh one, so the lead has to be set before the trail is
  // calculated.
  return vedrix::CalcTrailCount(format_, Entry(key_counter), GetLeadCount(key_counter));
}

std::int32_t TPage::EntryPackedSize(std::int32_t key_counter) const {
  return PackedEntrySize(format_, header_.PageType, GetLeadCount(key_counter), GetTrailCount(key_counter));
}

void TPage::RecountEntry(std::int32_t key_counter) {
  // Lead first: the trail calculation on the next line reads it back from the entry.
  SetLeadCount(key_counter, CalcLeadCount(key_counter));
  SetTrailCount(key_counter, CalcTrailCount(key_counter));
}

void TPage::CalculateCompressedSize() {
  if (!IsCompressedLeaf(format_, header_.PageType)) {
    header_.CompressedSize = 0;
    return;
  }
  std::int32_t total = 0;
  // Adds up sizes from the stored counts without recounting, so those must already be right.
  for (std::int32_t i = 1; i <= header_.NumberOfKeys; ++i) total += EntryPackedSize(i);
  // Stopping at 0xFFFF keeps an oversized total from wrapping to a small number that would seem to
  // fit.
  header_.CompressedSize = static_cast<std::uint16_t>(std::min<std::int32_t>(total, 0xFFFF));
}

// Adjusts the pack counts and CompressedSize for one entry without going through the page. Call it
// after InsertKey with inserted true, or before DeleteKey with inserted false. With counts_only
// the lead and trail counts are updated but CompressedSize stays as it was.
void TPage::UpdateCompressedSize(std::int32_t key_counter, bool inserted, bool counts_only) {
  if (!IsCompressedLeaf(format_, header_.PageType)) {
    header_.CompressedSize = 0;
    return;
  }
  if (!InRange(key_counter)) return;
  std::int32_t delta = 0;
  const bool has_next = InRange(key_counter + 1);
  // Taken before any recount, because the successor's old size is needed for the difference at the
  // end.
  const std::int32_t next_before = has_next ? EntryPackedSize(key_counter + 1) : 0;
  if (inserted) {
    RecountEntry(key_counter);
    // A lead count depends on just the key before it, so an insert affects the new entry and its
    // successor and no entry further on.
    if (has_next) RecountEntry(key_counter + 1);
    delta = EntryPackedSize(key_counter);
  } else {
    delta = -EntryPackedSize(key_counter);
    if (has_next) {
      // Once the entry is gone its successor follows the entry before it.
      const std::uint8_t* previous = key_counter > 1 ? Entry(key_counter - 1) : nullptr;
      std::uint8_t* next = Entry(key_counter + 1);
      const std::uint8_t lead = vedrix::CalcLeadCount(format_, previous, next);
      next[LeadOffset(format_)] = lead;
      next[TrailOffset(format_)] = vedrix::CalcTrailCount(format_, next, lead);
    }
  }
  // Example for an insert: the new entry packs to 15 bytes and its successor shrinks from 18 to
  // 12, so delta is 15 - 6 = 9 and a CompressedSize of 1000 becomes 1009.
  if (has_next) delta += EntryPackedSize(key_counter + 1) - next_before;
  if (counts_only) return;
  const std::int32_t size = std::clamp<std::int32_t>(header_.CompressedSize + delta, 0, 0xFFFF);
  header_.CompressedSize = static_cast<std::uint16_t>(size);
}

}  // namespace vedrix
