// Index pages: the 13-byte page header, the fixed-size entries a page holds
// in memory, their packed form on disk in the four key compressions, and
// TPage, the cached buffer of one page of the index file.
//
// In memory every entry of a branch or leaf page takes KeySize + 10 bytes:
// the full key, the Int32 record or child number, the Int32 lower-key count
// (branches with statistics), the lead count and the trail count. On disk
// the entries follow the header packed one after the other (see FORMAT.md).
//
// Guarantees:
// - A page read from disk is expanded only after every count, lead and
//   trail byte and packed length was checked against the page's size; a
//   page that does not fit is refused with 8965 (VEDRIX_INDEXCORRUPT) and
//   nothing outside the page is read.
// - Packing recomputes the lead and trail counts from the keys themselves,
//   so a page is always written in a form that expands to the same keys;
//   a page whose entries do not fit its size is refused with 8965 instead
//   of being written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/block_cache.h"

namespace vedrix {

class TIndexFile;

// The page header at the start of every page.
inline constexpr std::int32_t kPageHeaderSize = 13;

// Page types.
inline constexpr std::uint8_t kPageRootBranch = 0;
inline constexpr std::uint8_t kPageBranch = 1;
inline constexpr std::uint8_t kPageLeaf = 2;
inline constexpr std::uint8_t kPageRootLeaf = 3;
inline constexpr std::uint8_t kPageData = 4;

// Key compression types of an index definition.
inline constexpr std::uint8_t kCompressNone = 0;
inline constexpr std::uint8_t kCompressDuplicate = 1;  // leading bytes shared with the previous key
inline constexpr std::uint8_t kCompressTrailing = 2;   // trailing zero bytes
inline constexpr std::uint8_t kCompressFull = 3;       // both

// Bytes an entry takes in memory besides its key: number, lower-key count,
// lead count, trail count.
inline constexpr std::int32_t kEntryOverhead = 10;
// The largest lead or trail count one count byte records.
inline constexpr std::uint8_t kMaxPackCount = 254;
// The record ID that ends every non-unique key.
inline constexpr std::int32_t kKeyRecordIDSize = 4;
// Bytes a branch entry takes on a page besides its key: the child page and
// the lower-key count. A leaf entry takes the record number (4 bytes).
inline constexpr std::int32_t kBranchEntryOverhead = 8;
inline constexpr std::int32_t kLeafEntryOverhead = 4;
// The longest key, summed over its fields before the record ID of a
// non-unique key, that an index on pages of `page_size` bytes takes: a
// third of a page's entry room. With the entry bytes besides the key (and
// the record ID) a page may then hold only two such keys, a branch page
// too; the tree splits and merges with two.
inline constexpr std::int32_t LongestKeyForPage(std::int32_t page_size) {
  return (page_size - kPageHeaderSize) / 3;
}

inline bool IsBranchPage(std::uint8_t page_type) {
  return page_type == kPageRootBranch || page_type == kPageBranch;
}

struct TPageHeader {
  std::uint8_t PageType = 0;         // 0: one of the page types above
  std::uint16_t NumberOfKeys = 0;    // 1: entries on the page
  std::int32_t LeftNumber = 0;       // 3: left neighbour, 0 none
  std::int32_t RightNumber = 0;      // 7: right neighbour; data pages: next of the chain
  std::uint16_t CompressedSize = 0;  // 11: packed entry bytes of a compressed leaf, else 0

  static constexpr std::size_t kEncodedLength = kPageHeaderSize;
  void EncodeTo(std::uint8_t* dst) const;
  void DecodeFrom(const std::uint8_t* src);
};

// The four key parameters of a page, taken from its index definition.
struct TPageKeyFormat {
  std::uint16_t KeySize = 0;
  bool KeyUnique = false;
  std::uint8_t KeyCompressionType = kCompressNone;
  bool NoKeyStatistics = false;

  std::int32_t EntrySize() const { return KeySize + kEntryOverhead; }
};

// ---- The entry codec --------------------------------------------------------
// These work on an array of `count` in-memory entries of EntrySize() bytes.

// Whether leaves of this format are packed with lead and trail counts.
inline bool IsCompressedLeaf(const TPageKeyFormat& format, std::uint8_t page_type) {
  return !IsBranchPage(page_type) && format.KeyCompressionType != kCompressNone;
}

// Bytes one entry takes on disk.
std::int32_t PackedEntrySize(const TPageKeyFormat& format, std::uint8_t page_type, std::uint8_t lead,
                             std::uint8_t trail);

// The lead count of `key` after `previous_key` (nullptr for the first entry
// of a page): leading bytes equal to it, at most 254; 0 unless the format
// compresses duplicates.
std::uint8_t CalcLeadCount(const TPageKeyFormat& format, const std::uint8_t* previous_key,
                           const std::uint8_t* key);

// The trail count of `key` behind a lead part of `lead` bytes: zero bytes at
// its end not covered by the lead part, at most 254; for a non-unique key
// the zeros just before its record ID, and 0 when fewer than 5 bytes remain
// after the lead part. 0 unless the format compresses trailing bytes.
std::uint8_t CalcTrailCount(const TPageKeyFormat& format, const std::uint8_t* key, std::uint8_t lead);

// Whether `count` entries can possibly fit `src_size` packed bytes (each
// takes at least its smallest packed size). Checked before anything is
// sized for the entries a page claims.
bool EntryCountFits(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                    std::size_t src_size);

// Expands `count` packed entries from `src` (the `src_size` bytes behind the
// page header) into `entries` (count x EntrySize() bytes, zero-filled by the
// caller). False when an entry would reach past src_size or a lead or trail
// count cannot belong to a key of this size; `entries` is then undefined.
// `packed_size` answers the bytes the entries took.
bool UnpackEntries(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                   const std::uint8_t* src, std::size_t src_size, std::uint8_t* entries,
                   std::int32_t& packed_size);

// Recomputes the lead and trail counts of the entries (0 where the page is
// not a compressed leaf) and packs them into `dst`. Answers the bytes
// written, or -1 (nothing written) when they would exceed dst_size.
std::int32_t PackEntries(const TPageKeyFormat& format, std::uint8_t page_type, std::int32_t count,
                         std::uint8_t* entries, std::uint8_t* dst, std::size_t dst_size);

// ---- TPage --------------------------------------------------------------------

class TPage : public TBuffer {
 public:
  // REQUIRES: `owner` outlives the page.
  explicit TPage(TIndexFile& owner);

  // Resizes to the other page's Size and takes its entries, header and key
  // parameters.
  void Copy(const TBuffer& buffer_to_copy) override;
  // Empties the page (Size 0), zeroes its header and takes the key parameters of definition
  // slot `definition_pos` (0 to 31; 128 and 255 name no slot and set them
  // to zero).
  void Initialize(std::uint8_t definition_pos) override;
  // Refreshes from the page's IndexPageSize bytes (skipped like
  // TBuffer::Read): deciphers, takes the header and expands the entries.
  // Raises 8965 for a page that does not fit its size, holds an
  // impossible count, or is a leaf with a record number outside the data
  // file.
  void Read(const std::uint8_t* read_buffer) override;
  // Writes the header and the packed entries (an empty branch or leaf only
  // its header, the rest of the page zero) and enciphers the page. Raises
  // 8965 when the entries do not fit the page.
  void Write(std::uint8_t* write_buffer) override;

  // Sizes the buffer to IndexPageSize - 13 raw bytes (data pages), the
  // bytes it grows by zero.
  void AllocateBuffer();

  const TPageHeader& Header() const { return header_; }
  const TPageKeyFormat& KeyFormat() const { return format_; }
  std::uint16_t KeySize() const { return format_.KeySize; }
  bool KeyUnique() const { return format_.KeyUnique; }
  std::uint8_t KeyCompressionType() const { return format_.KeyCompressionType; }
  bool NoKeyStatistics() const { return format_.NoKeyStatistics; }

  // The setters mark the page dirty when the value changes; SetNumberOfKeys
  // also resizes the buffer to that many entries.
  std::uint8_t PageType() const { return header_.PageType; }
  void SetPageType(std::uint8_t value);
  std::uint16_t NumberOfKeys() const { return header_.NumberOfKeys; }
  void SetNumberOfKeys(std::uint16_t value);
  std::int32_t LeftNumber() const { return header_.LeftNumber; }
  void SetLeftNumber(std::int32_t value);
  std::int32_t RightNumber() const { return header_.RightNumber; }
  void SetRightNumber(std::int32_t value);
  std::uint16_t CompressedSize() const { return header_.CompressedSize; }
  void SetCompressedSize(std::uint16_t value) { header_.CompressedSize = value; }

  // Entries that fit one page: (IndexPageSize - 13) div (KeySize + 8) on a
  // branch with statistics, div (KeySize + 4) otherwise.
  std::int32_t MaximumKeys() const;
  // More entries than MaximumKeys on a branch or uncompressed leaf, or a
  // compressed size above IndexPageSize - 13 on a compressed leaf.
  bool PageDataOverflowed() const;

  // Debug check of what the page keeps consistent in memory; raises 8965
  // at the first fault. Always: a known page type; on branches and leaves
  // the entries lie inside the buffer, and on a compressed leaf every lead
  // and trail count fits the key. With `compression_settled` also: the
  // stored lead and trail counts are those the keys give and CompressedSize
  // is their packed total (true once UpdateCompressedSize has followed each
  // insert, and after a delete). Debug builds run the first form at the end
  // of InsertKey and DeleteKey.
  void CheckInvariants(bool compression_settled = false) const;

  // ---- entries (key_counter 1-based; out of range reads 0 or nullptr and
  // changes nothing) ---------------------------------------------------------
  // Pointers into the entries (GetKey) stay valid until the next change of
  // this page's entry count (InsertKey, DeleteKey, SetNumberOfKeys), its
  // Read, Initialize or Copy, or until the page leaves the cache (its pin is
  // released and the cache reuses it): they point into the page's buffer.
  std::uint8_t* GetKey(std::int32_t key_counter);
  const std::uint8_t* GetKey(std::int32_t key_counter) const;
  std::int32_t GetRecordNumber(std::int32_t key_counter) const;
  void SetRecordNumber(std::int32_t key_counter, std::int32_t value);
  // Opens an entry after entry `key_counter` (0: at the front), copies
  // KeySize key bytes into it and advances key_counter to it. Its number,
  // counts, lead and trail bytes start at 0. `new_buffer` may point into
  // this page (a key of its own): it is copied before the entries move.
  void InsertKey(const std::uint8_t* new_buffer, std::int32_t& key_counter);
  // `new_buffer` may point into this page, also at the entry itself.
  void UpdateKey(const std::uint8_t* new_buffer, std::int32_t key_counter);
  // Removes the entry; key_counter drops to NumberOfKeys when it lay beyond.
  void DeleteKey(std::int32_t& key_counter);

  // ---- lower-key counts ---------------------------------------------------------
  // A branch entry's count, 1 on a leaf, 0 out of range.
  std::int32_t GetLowerKeyCount(std::int32_t key_counter) const;
  // Only on branch pages with statistics.
  void SetLowerKeyCount(std::int32_t key_counter, std::int32_t value);
  void IncLowerKeyCount(std::int32_t key_counter);
  void DecLowerKeyCount(std::int32_t key_counter);
  // The sum of the counts on a branch, NumberOfKeys on a leaf.
  std::int32_t TotalLowerKeyCount() const;
  // Keys before entry key_counter.
  std::int32_t GetPageKeyCount(std::int32_t key_counter) const;

  // ---- key compression ------------------------------------------------------------
  std::uint8_t GetLeadCount(std::int32_t key_counter) const;
  void SetLeadCount(std::int32_t key_counter, std::uint8_t value);
  std::uint8_t GetTrailCount(std::int32_t key_counter) const;
  void SetTrailCount(std::int32_t key_counter, std::uint8_t value);
  // The counts the entry would get against the entry before it.
  std::uint8_t CalcLeadCount(std::int32_t key_counter) const;
  std::uint8_t CalcTrailCount(std::int32_t key_counter) const;
  // CompressedSize from the stored counts of every entry (compressed
  // leaves; 0 on other pages).
  void CalculateCompressedSize();
  // After inserting the entry at key_counter (inserted) or before deleting
  // it (!inserted): recomputes the counts of that entry and of the one after
  // it, against the entry that precedes each once the change is made, and
  // moves CompressedSize by the difference of their packed sizes (unless
  // counts_only). Branches and uncompressed leaves get CompressedSize 0.
  void UpdateCompressedSize(std::int32_t key_counter, bool inserted, bool counts_only);

  // Expands the packed entries behind a decoded header (Read without the
  // cipher); raises 8965 when they do not fit `src_size`.
  void UnpackKeys(const std::uint8_t* src, std::size_t src_size);
  // Packs the entries into `dst`; answers the bytes written. Raises 8965
  // when they exceed `dst_size`.
  std::int32_t PackKeys(std::uint8_t* dst, std::size_t dst_size);

 private:
  TIndexFile& IndexFile() const;
  std::uint8_t* Entry(std::int32_t key_counter);
  const std::uint8_t* Entry(std::int32_t key_counter) const;
  // An entry that exists and lies inside the buffer (a data page's header
  // may claim entries its raw bytes do not hold).
  bool InRange(std::int32_t key_counter) const {
    return key_counter >= 1 && key_counter <= header_.NumberOfKeys &&
           static_cast<std::int64_t>(key_counter) * format_.EntrySize() <= Size();
  }
  bool HasStatistics() const { return IsBranchPage(header_.PageType) && !format_.NoKeyStatistics; }
  std::int32_t EntryPackedSize(std::int32_t key_counter) const;
  void RecountEntry(std::int32_t key_counter);
  void ResizeEntries(std::uint16_t count);
  [[noreturn]] void RaiseCorrupt() const;
  // The lower-key counts of entries 1 to `last` added up; a negative count
  // or a sum beyond 32 bits raises the index file's corruption error.
  std::int32_t SumOfLowerKeyCounts(std::int32_t last) const;

  TPageHeader header_;
  TPageKeyFormat format_;
};

}  // namespace vedrix
