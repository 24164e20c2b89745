// Index pages: the packed samples written out by hand, round trips of all
// four compressions on random key sets, damaged and truncated pages refused
// with 8965, the incremental compressed size against a full recount, the
// overflow rule, lower-key counts and the page buffer's read and write.
#include "engine/core/index_page.h"

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "index_test_util.h"

namespace vedrix {
namespace {

using index_testing::Bytes;
using index_testing::Get16;
using index_testing::Put16;
using index_testing::Put32;
using index_testing::kDataFileRecords;
using index_testing::RaisedCode;

// Builds a key format without an index file, so the codec tests can call PackEntries and
// UnpackEntries on plain buffers. Statistics are kept unless no_stats is passed as true.
TPageKeyFormat Format(std::uint16_t key_size, bool unique, std::uint8_t compression, bool no_stats = false) {
  TPageKeyFormat f;
  f.KeySize = key_size;
  f.KeyUnique = unique;
  f.KeyCompressionType = compression;
  f.NoKeyStatistics = no_stats;
  return f;
}

// In-memory entries of the keys, with record number (or child) and lower
// count per entry.
Bytes Entries(const TPageKeyFormat& f, const std::vector<Bytes>& keys, const std::vector<std::int32_t>& numbers,
              const std::vector<std::int32_t>& counts = {}) {
  // An entry in memory is the key, a 4-byte number, a 4-byte lower count, then one lead byte and
  // one trail byte, so EntrySize is the key size plus 10. The vector starts as zeros, which leaves
  // lead, trail and any count not passed in at 0.
  const std::size_t es = static_cast<std::size_t>(f.EntrySize());
  Bytes out(keys.size() * es, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::memcpy(out.data() + i * es, keys[i].data(), f.KeySize);
    Bytes tmp(4);
    Put32(tmp, 0, static_cast<std::uint32_t>(numbers[i]));
    std::memcpy(out.data() + i * es + f.KeySize, tmp.data(), 4);
    // An empty counts vector means no lower counts. Otherwise it needs one element per key, as
    // numbers always does, because both are indexed with the key's position.
    if (!counts.empty()) {
      Put32(tmp, 0, static_cast<std::uint32_t>(counts[i]));
      std::memcpy(out.data() + i * es + f.KeySize + 4, tmp.data(), 4);
    }
  }
  return out;
}

// Packs the entries; the lead and trail counts packing computes are left in
// `entries`, as a page keeps them.
Bytes Pack(const TPageKeyFormat& f, std::uint8_t type, Bytes& entries, std::size_t room = 4083) {
  // The default room of 4083 is a 4096-byte page less its 13-byte header. The 0xEE filler makes a
  // byte that packing failed to write stand out from a genuine zero in the comparisons.
  Bytes out(room, 0xEE);
  const std::int32_t n = static_cast<std::int32_t>(entries.size() / static_cast<std::size_t>(f.EntrySize()));
  const std::int32_t written = PackEntries(f, type, n, entries.data(), out.data(), out.size());
  // A negative result means the entries did not fit. It becomes an empty vector, so callers that
  // pack at least one entry can test for failure with empty().
  if (written < 0) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Goes through Put32 just as Entries does, so the expected bytes and the in-memory numbers share
// one byte order.
Bytes Rec(std::uint32_t n) {
  Bytes b(4);
  Put32(b, 0, n);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------
// Worked samples: the bytes a leaf must hold.

TEST(IndexPageCodec, PackedSamplesComeOutExactly) {
  struct Case {
    const char* name;
    TPageKeyFormat format;
    std::vector<Bytes> keys;
    Bytes expected;
  };
  // Keys a and b agree in their first 299 bytes and differ only in the last, so the shared prefix
  // is longer than the lead count may be. With the count held at 254, the second entry still
  // stores 300 - 254 = 46 key bytes.
  const Bytes key300a = [] {
    Bytes k(300, 'x');
    k[299] = 'a';
    return k;
  }();
  const Bytes key300b = [] {
    Bytes k(300, 'x');
    k[299] = 'b';
    return k;
  }();
  // Each packed entry is its count bytes, the key bytes left over, then the number. For ABCD and
  // ABXY the second lead is 2, so only XY is stored. In a non-unique key the last 4 bytes are the
  // record ID and trailing zeros are counted in front of it: 41 00 00 00 00 with ID 01 00 00 00
  // has trail 4, and the zeros inside the ID stay. Without a trail the lead may run into the ID,
  // as in the sample with lead 8, where one byte of the key remains.
  const std::vector<Case> cases = {
      {"duplicate bytes, unique ABCD then ABXY", Format(4, true, kCompressDuplicate),
       {{'A', 'B', 'C', 'D'}, {'A', 'B', 'X', 'Y'}},
       Cat({{0x00, 'A', 'B', 'C', 'D'}, Rec(1), {0x02, 'X', 'Y'}, Rec(2)})},
      {"trailing bytes, unique 41 42 00 00", Format(4, true, kCompressTrailing), {{0x41, 0x42, 0x00, 0x00}},
       Cat({{0x02, 0x41, 0x42}, Rec(1)})},
      {"trailing bytes, non-unique: zeros before the record ID", Format(9, false, kCompressTrailing),
       {{0x41, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
       Cat({{0x04, 0x41, 0x01, 0x00, 0x00, 0x00}, Rec(1)})},
      {"full, non-unique: lead, trail, middle, record ID", Format(9, false, kCompressFull),
       {{0x41, 0x42, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01}, {0x41, 0x43, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x02}},
       Cat({{0x00, 0x03, 0x41, 0x42, 0x80, 0x00, 0x00, 0x01}, Rec(1), {0x01, 0x03, 0x43, 0x80, 0x00, 0x00, 0x02},
            Rec(2)})},
      {"full, non-unique: lead leaves under 5 bytes, no trail", Format(9, false, kCompressFull),
       {{1, 2, 3, 4, 5, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 0, 0, 0, 2}},
       Cat({{0x00, 0x00, 1, 2, 3, 4, 5, 0, 0, 0, 1}, Rec(1), {0x08, 0x00, 2}, Rec(2)})},
      {"lead count capped at 254", Format(300, true, kCompressDuplicate), {key300a, key300b},
       Cat({{0x00}, key300a, Rec(1), {254}, Bytes(key300b.begin() + 254, key300b.end()), Rec(2)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> numbers;
    for (std::size_t i = 0; i < c.keys.size(); ++i) numbers.push_back(static_cast<std::int32_t>(i + 1));
    Bytes entries = Entries(c.format, c.keys, numbers);
    // Packing also writes lead and trail into entries, so the comparison with back further down
    // has to use entries as it stands after this call.
    const Bytes packed = Pack(c.format, kPageLeaf, entries);
    EXPECT_EQ(packed, c.expected);

    Bytes back(entries.size(), 0);
    std::int32_t size = 0;
    // The unpacker gets the key count from the caller, because the packed bytes hold no count of
    // their own. It reports through size how many bytes it consumed.
    ASSERT_TRUE(UnpackEntries(c.format, kPageLeaf, static_cast<std::int32_t>(c.keys.size()), packed.data(),
                              packed.size(), back.data(), size));
    EXPECT_EQ(size, static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(back, entries);  // keys, numbers, and the counts PackEntries stored
  }
}

TEST(IndexPageCodec, CompressedSizeOfTheDuplicateSampleIs16) {
  const TPageKeyFormat f = Format(4, true, kCompressDuplicate);
  Bytes entries = Entries(f, {{'A', 'B', 'C', 'D'}, {'A', 'B', 'X', 'Y'}}, {1, 2});
  const Bytes packed = Pack(f, kPageRootLeaf, entries);
  EXPECT_EQ(packed.size(), 16u);
  // One lead byte, 4 key bytes and a 4-byte number make 9. With a lead of 2 only 2 key bytes
  // remain, which makes 7, and 9 + 7 gives the 16 bytes packed above.
  EXPECT_EQ(PackedEntrySize(f, kPageLeaf, 0, 0), 9);
  EXPECT_EQ(PackedEntrySize(f, kPageLeaf, 2, 0), 7);
}

// ---------------------------------------------------------------------------
// Round trips on random key sets

// Sorted distinct keys with long shared prefixes and runs of trailing zeros;
// a non-unique key ends in a record ID in key form.
std::vector<Bytes> RandomKeys(std::mt19937& rng, const TPageKeyFormat& f, std::size_t count) {
  // The set puts the keys in byte order and drops duplicates, and the loop runs until enough
  // distinct keys exist. The format must therefore allow at least count different keys, or the
  // loop would never end. Unique 5-byte keys offer 4^5 = 1024, well above the 60 asked for at
  // most.
  std::set<Bytes> keys;
  // Four byte values, 0, 40, 80 and 120, make shared prefixes common. Zero is one of them, so
  // trailing zeros can also come from the drawn bytes and not only from the unfilled rest.
  std::uniform_int_distribution<int> byte(0, 3);
  std::uniform_int_distribution<int> cut(0, f.KeySize);
  std::int32_t record_id = 1;
  while (keys.size() < count) {
    Bytes k(f.KeySize, 0);
    const int body = f.KeyUnique ? f.KeySize : f.KeySize - 4;
    // The cut is drawn over the whole key size and then held to the body, so the record ID of a
    // non-unique key is never overwritten. Bytes from used up to body stay zero and form the
    // trailing run.
    const int used = std::min(cut(rng), body);
    for (int i = 0; i < used; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte(rng) * 40);
    if (!f.KeyUnique) {
      std::uint8_t id[4];
      // The ID goes up by one for each key, so non-unique keys with equal bodies still differ and
      // the set keeps them all.
      IntegerToKey(record_id++, id);
      std::memcpy(k.data() + body, id, 4);
    }
    keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

TEST(IndexPageCodec, RandomKeySetsRoundTripInEveryCompression) {
  // A fixed seed gives the same sequence on every run, so a failing combination named by the trace
  // can be reproduced.
  std::mt19937 rng(20240512);
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      // Size 5 leaves a non-unique key a body of a single byte before its record ID. Size 260 lies
      // above the 254 limit on the lead count.
      for (std::uint16_t key_size : {std::uint16_t{5}, std::uint16_t{9}, std::uint16_t{24}, std::uint16_t{260}}) {
        for (std::uint8_t type : {kPageLeaf, kPageRootBranch}) {
          for (bool no_stats : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "compression " << int(compression) << " unique " << unique
                                              << " key " << key_size << " type " << int(type) << " nostats "
                                              << no_stats);
            const TPageKeyFormat f = Format(key_size, unique, compression, no_stats);
            const std::size_t count = 1 + rng() % 60;
            const auto keys = RandomKeys(rng, f, count);
            std::vector<std::int32_t> numbers;
            std::vector<std::int32_t> counts;
            for (std::size_t i = 0; i < keys.size(); ++i) {
              numbers.push_back(static_cast<std::int32_t>(rng()));
              // Only a branch with statistics stores lower counts in its packed entries. In the
              // other cases the counts must be 0 here, or the comparison of back with entries
              // would fail on bytes that were never packed.
              counts.push_back(IsBranchPage(type) && !no_stats ? static_cast<std::int32_t>(rng() % 1000) : 0);
            }
            Bytes entries = Entries(f, keys, numbers, counts);
            // The room is far larger than a page because this checks the codec and not the page
            // limit. Sixty entries with 260-byte keys take over 15,000 bytes before compression.
            const Bytes packed = Pack(f, type, entries, 1 << 20);
            ASSERT_FALSE(packed.empty());
            Bytes back(entries.size(), 0);
            std::int32_t size = 0;
            ASSERT_TRUE(UnpackEntries(f, type, static_cast<std::int32_t>(keys.size()), packed.data(),
                                      packed.size(), back.data(), size));
            EXPECT_EQ(size, static_cast<std::int32_t>(packed.size()));
            // Covers the lead and trail bytes as well, since Pack left the computed counts in
            // entries and unpacking has to restore the same ones.
            EXPECT_EQ(back, entries);
            // Compression adds one or two count bytes per entry, so short keys or small sets may
            // grow. An incompressible 5-byte key under full compression takes 2 + 5 + 4 = 11 bytes
            // instead of 9. The comparison is therefore limited to cases with enough shared bytes
            // to win.
            if (compression != kCompressNone && !IsBranchPage(type) && key_size >= 24 && keys.size() > 10) {
              EXPECT_LT(packed.size(), keys.size() * (key_size + 4u));
            }
          }
        }
      }
    }
  }
}

TEST(IndexPageCodec, PackingRecomputesStaleCounts) {
  // Counts left over from another neighbour must not leak into the file.
  const TPageKeyFormat f = Format(4, true, kCompressFull);
  Bytes entries = Entries(f, {{'A', 'B', 0, 0}, {'Q', 'R', 'S', 0}}, {7, 8});
  // The offset skips the first entry, then the 4 key bytes and the 8 bytes of number and lower
  // count of the second, which lands on its lead byte.
  entries[static_cast<std::size_t>(f.EntrySize()) + 4 + 8] = 3;  // a lead of 3 that "QRS" cannot have
  const Bytes packed = Pack(f, kPageLeaf, entries);
  Bytes back(entries.size(), 0);
  std::int32_t size = 0;
  ASSERT_TRUE(UnpackEntries(f, kPageLeaf, 2, packed.data(), packed.size(), back.data(), size));
  // Had the stale lead of 3 been used, the first three bytes would have been taken from the key
  // before, giving A, B and 0 in place of Q, R and S.
  EXPECT_EQ(back[static_cast<std::size_t>(f.EntrySize())], 'Q');
  EXPECT_EQ(back[static_cast<std::size_t>(f.EntrySize()) + 2], 'S');
}

TEST(IndexPageCodec, EntriesThatDoNotFitAreNotPacked) {
  const TPageKeyFormat f = Format(8, true, kCompressNone);
  Bytes entries = Entries(f, {Bytes(8, 1), Bytes(8, 2)}, {1, 2});
  Bytes out(23, 0xEE);  // one byte short of two entries of 12
  EXPECT_EQ(PackEntries(f, kPageLeaf, 2, entries.data(), out.data(), out.size()), -1);
  // The first entry alone would fit in 23 bytes, yet nothing is written: on failure the output
  // buffer keeps its old content.
  EXPECT_EQ(out, Bytes(23, 0xEE));
}

// ---------------------------------------------------------------------------
// The page buffer over an index file

class IndexPageTest : public index_testing::TIndexFileTest {
 protected:
  // Pages of 256 bytes leave 243 for entries after the 13-byte header, which is the limit the
  // sizes in the tests below are worked out against.
  IndexPageTest() : TIndexFileTest(256) {}

  // A page initialised for slot 1 holding the definition's format.
  std::unique_ptr<TPage> PageFor(std::uint16_t key_size, bool unique, std::uint8_t compression,
                                 bool no_stats = false) {
    // The definition belongs to the index file, so each call replaces the format an earlier call
    // put into slot 1. It is filled in before Initialize so that the page starts out with the new
    // format.
    TIndexDefinition& d = index_file_->GetIndexDefinition(1);
    d.KeySize = key_size;
    d.KeyUnique = unique;
    d.KeyCompressionType = compression;
    d.NoKeyStatistics = no_stats;
    auto page = std::make_unique<TPage>(*index_file_);
    page->Initialize(1);
    return page;
  }

  static Bytes PageImage(std::uint8_t type, std::uint16_t keys, const Bytes& body, std::size_t page_size = 256) {
    // Byte 0 is the page type and bytes 1 and 2 are the key count. The left and right page numbers
    // at 3 and 7 and the packed size at 11 stay zero, and the entries start at 13. Read accepts a
    // sound page built this way.
    Bytes page(page_size, 0);
    page[0] = type;
    Put16(page, 1, keys);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The min keeps a body that is too long inside the page.
    if (!body.empty()) {
      std::memcpy(page.data() + kPageHeaderSize, body.data(), std::min(body.size(), page_size - kPageHeaderSize));
    }
    return page;
  }
};

TEST_F(IndexPageTest, DamagedAndTruncatedPagesAreRefusedWith8965) {
  struct Case {
    const char* name;
    std::uint16_t key_size;
    bool unique;
    std::uint8_t compression;
    bool no_stats;
    Bytes image;
  };
  // 243 bytes of entries fit a 256-byte page.
  const std::vector<Case> cases = {
      {"lead byte above the key size", 4, true, kCompressDuplicate, false,
       PageImage(kPageLeaf, 2, Cat({{0, 'A', 'B', 'C', 'D'}, Rec(1), {5}, Rec(2)}))},
      {"trail byte above the key size", 4, true, kCompressTrailing, false,
       PageImage(kPageLeaf, 1, Cat({{5}, Rec(1)}))},
      {"lead plus trail above the key size", 4, true, kCompressFull, false,
       PageImage(kPageLeaf, 2, Cat({{0, 0, 'A', 'B', 'C', 'D'}, Rec(1), {3, 2}, Rec(2)}))},
      {"non-unique trail that leaves no room for the record ID", 9, false, kCompressTrailing, false,
       PageImage(kPageLeaf, 1, Cat({{6, 0x41, 0, 0, 0}, Rec(1)}))},
      {"uncompressed leaf with more keys than the page holds", 8, true, kCompressNone, false,
       PageImage(kPageLeaf, 21, {})},  // 21 x 12 = 252 > 243
      {"branch with statistics with more keys than the page holds", 8, true, kCompressNone, false,
       PageImage(kPageBranch, 16, {})},  // 16 x 16 = 256 > 243, yet 16 x 12 would fit
      {"compressed leaf whose last entry runs past the page", 200, true, kCompressDuplicate, false,
       PageImage(kPageLeaf, 2, Bytes(243, 0))},  // 205 + 205 bytes
      {"compressed leaf with the largest key count", 4, true, kCompressFull, false,
       PageImage(kPageRootLeaf, 0xFFFF, Bytes(243, 0))},
      {"unknown page type", 4, true, kCompressNone, false, PageImage(5, 0, {})},
      {"root leaf of key size 0 with too many keys", 0, true, kCompressNone, false,
       PageImage(kPageRootLeaf, 61, {})},  // 61 x 4 = 244 > 243
      // A leaf names records of the data file (1 to kDataFileRecords).
      {"leaf naming record 0", 4, true, kCompressNone, false,
       PageImage(kPageLeaf, 2, Cat({{'A', 'B', 'C', 'D'}, Rec(1), {'A', 'B', 'C', 'E'}, Rec(0)}))},
      {"compressed root leaf naming a negative record", 4, true, kCompressDuplicate, false,
       PageImage(kPageRootLeaf, 1, Cat({{0, 'A', 'B', 'C', 'D'}, Rec(0xFFFF0001u)}))},
      {"leaf naming the record after the data file's last", 4, false, kCompressTrailing, false,
       PageImage(kPageLeaf, 1, Cat({{0, 'A', 'B', 'C', 'D'}, Rec(kDataFileRecords + 1)}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = PageFor(c.key_size, c.unique, c.compression, c.no_stats);
    // RaisedCode runs the call and returns the engine error code it raised, or 0 if none was
    // raised.
    EXPECT_EQ(RaisedCode([&] { page->Read(c.image.data()); }), VEDRIX_INDEXCORRUPT);
    // Nothing half-expanded stays behind.
    EXPECT_EQ(page->NumberOfKeys(), 0);
    // On a page without keys GetKey answers null, so callers must test the pointer before reading
    // a key through it.
    EXPECT_EQ(page->GetKey(1), nullptr);
  }
  // The data file's first and last records are named without complaint.
  auto page = PageFor(4, true, kCompressNone);
  page->Read(PageImage(kPageLeaf, 2, Cat({{'A', 'B', 'C', 'D'}, Rec(1), {'A', 'B', 'C', 'E'}, Rec(kDataFileRecords)}))
                 .data());
  EXPECT_EQ(page->GetRecordNumber(2), kDataFileRecords);
}

TEST(IndexPageCodec, TruncatedEntryAreasAreRefused) {
  // The same valid page cut at every length short of its packed size.
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    const TPageKeyFormat f = Format(9, false, compression);
    std::mt19937 rng(compression);
    const auto keys = RandomKeys(rng, f, 12);
    Bytes entries = Entries(f, keys, std::vector<std::int32_t>(keys.size(), 42));
    const Bytes packed = Pack(f, kPageLeaf, entries);
    // Runs from an empty area up to one byte short, so cuts inside count bytes, key bytes and the
    // final record number all occur. Each cut gets a vector of exactly that length, so a read past
    // the end would leave the allocation and not land in valid leftover bytes.
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
      Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes back(entries.size(), 0);
      std::int32_t size = 0;
      EXPECT_FALSE(UnpackEntries(f, kPageLeaf, static_cast<std::int32_t>(keys.size()), truncated.data(),
                                 truncated.size(), back.data(), size))
          << "compression " << int(compression) << " cut at " << cut;
    }
  }
}

TEST_F(IndexPageTest, WriteThenReadKeepsKeysNumbersAndCountsAndZeroesTheRest) {
  auto page = PageFor(6, true, kCompressFull);
  page->SetPageType(kPageRootLeaf);
  std::int32_t at = 0;
  const std::vector<Bytes> keys = {{'A', 'B', 'C', 0, 0, 0}, {'A', 'B', 'D', 'E', 0, 0}, {'Z', 0, 0, 0, 0, 0}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // InsertKey places the key after entry at and moves at on to the new entry, so at = 0 inserts
    // at the front and the next two lines address the entry just added. The records become 101,
    // 102 and 103.
    page->InsertKey(keys[i].data(), at);
    page->SetRecordNumber(at, 100 + at);
    page->UpdateCompressedSize(at, true, false);
  }
  EXPECT_TRUE(page->IsDirty());
  // Filled with 0xEE so that the zeros checked behind the entries can only come from Write.
  Bytes image(256, 0xEE);
  page->Write(image.data());
  // 0 3 ABC | 2 2 DE | 0 5 Z, each with its record number.
  const Bytes expected_entries =
      Cat({{0, 3, 'A', 'B', 'C'}, Rec(101), {2, 2, 'D', 'E'}, Rec(102), {0, 5, 'Z'}, Rec(103)});
  EXPECT_EQ(image[0], kPageRootLeaf);
  EXPECT_EQ(Get16(image, 1), 3);
  // Bytes 11 and 12 hold the packed size of the entries without the header: 9 + 8 + 7 = 24 here.
  EXPECT_EQ(Get16(image, 11), expected_entries.size());
  EXPECT_EQ(page->CompressedSize(), expected_entries.size());
  EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + static_cast<std::ptrdiff_t>(expected_entries.size())),
            expected_entries);
  EXPECT_TRUE(std::all_of(image.begin() + 13 + static_cast<std::ptrdiff_t>(expected_entries.size()), image.end(),
                          [](std::uint8_t b) { return b == 0; }));

  auto again = PageFor(6, true, kCompressFull);
  again->Read(image.data());
  ASSERT_EQ(again->NumberOfKeys(), 3);
  for (std::int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(Bytes(again->GetKey(i), again->GetKey(i) + 6), keys[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(again->GetRecordNumber(i), 100 + i);
  }
  EXPECT_EQ(again->CompressedSize(), expected_entries.size());
  // Reading fills the page without marking it dirty. That matters because Read leaves a dirty page
  // alone.
  EXPECT_FALSE(again->IsDirty());
}

TEST_F(IndexPageTest, EmptyPagesWriteOnlyTheirHeaderAndDataPagesTheirRawBytes) {
  auto page = PageFor(8, true, kCompressNone);
  page->SetPageType(kPageLeaf);
  page->SetLeftNumber(3);
  page->SetRightNumber(9);
  Bytes image(256, 0xEE);
  page->Write(image.data());
  Bytes expected(256, 0);
  expected[0] = kPageLeaf;
  // Apart from the page type, the two neighbour numbers at offsets 3 and 7 are the only non-zero
  // bytes. The key count and packed size of an empty page are both 0.
  Put32(expected, 3, 3);
  Put32(expected, 7, 9);
  EXPECT_EQ(image, expected);

  auto data = PageFor(68, false, kCompressFull, true);
  data->SetPageType(kPageData);
  // The type is set before the buffer is allocated. The buffer of a data page is the page less its
  // header, 256 - 13 = 243 bytes, and does not depend on a number of entries.
  data->AllocateBuffer();
  ASSERT_EQ(data->Size(), 256 - kPageHeaderSize);
  for (std::int32_t i = 0; i < data->Size(); ++i) data->Buffer()[i] = static_cast<std::uint8_t>(i);
  data->SetRightNumber(4);
  data->Write(image.data());
  EXPECT_EQ(image[0], kPageData);
  // Raw byte 200 sits at 13 + 200, directly behind the header. A data page is written as it is,
  // although the format asks for full compression.
  EXPECT_EQ(image[13 + 200], 200);
  auto back = PageFor(68, false, kCompressFull, true);
  back->Read(image.data());
  EXPECT_EQ(back->PageType(), kPageData);
  EXPECT_EQ(back->RightNumber(), 4);
  EXPECT_TRUE(back->IsEqualToBuffer(data->Buffer()));
}

TEST_F(IndexPageTest, ADataPageClaimingEntriesAnswersOnlyWhatItsBytesHold) {
  // 243 raw bytes hold three 78-byte entries of the text slot's format.
  Bytes image = PageImage(kPageData, 50, Bytes(243, 0x11));
  auto page = PageFor(68, false, kCompressFull, true);
  // The key count of a data page is taken as read and not checked against its size, so Read
  // succeeds and the accessors have to guard each entry. Entry 3 ends at byte 234, while entry 4
  // would end at 312, past the 243 bytes.
  page->Read(image.data());
  EXPECT_EQ(page->NumberOfKeys(), 50);
  EXPECT_NE(page->GetKey(3), nullptr);
  EXPECT_EQ(page->GetKey(4), nullptr);
  EXPECT_EQ(page->GetRecordNumber(50), 0);
  page->SetRecordNumber(50, 1);  // no effect, and nothing outside the page written
  std::int32_t at = 50;
  page->DeleteKey(at);
  EXPECT_EQ(page->NumberOfKeys(), 50);
}

TEST_F(IndexPageTest, ReadSkipsPinnedDirtyAndFlaggedPages) {
  auto source = PageFor(4, true, kCompressNone);
  source->SetPageType(kPageLeaf);
  std::int32_t at = 0;
  const Bytes key = {'K', 'E', 'Y', '1'};
  source->InsertKey(key.data(), at);
  // Needed for the read at the end of the test, because a leaf entry that names record 0 is
  // refused with 8965.
  source->SetRecordNumber(at, 1);
  Bytes image(256, 0);
  source->Write(image.data());

  auto pinned = PageFor(4, true, kCompressNone);
  pinned->IncUseCount();
  pinned->Read(image.data());
  EXPECT_EQ(pinned->NumberOfKeys(), 0);

  auto dirty = PageFor(4, true, kCompressNone);
  // Setting the type marks the page dirty. The image holds a leaf, so finding the branch type
  // afterwards shows that Read left the changed page alone.
  dirty->SetPageType(kPageBranch);
  dirty->Read(image.data());
  EXPECT_EQ(dirty->PageType(), kPageBranch);

  auto flagged = PageFor(4, true, kCompressNone);
  flagged->SetReadFlag(true);
  flagged->Read(image.data());
  EXPECT_EQ(flagged->NumberOfKeys(), 0);
  // The flag holds off a single Read and is cleared by it, which is why the second call loads the
  // page.
  EXPECT_FALSE(flagged->ReadFlag());
  flagged->Read(image.data());
  EXPECT_EQ(flagged->NumberOfKeys(), 1);
}

TEST_F(IndexPageTest, RandomlyDamagedPagesAreReadWholeOrRefused) {
  // Valid pages of every format with a few random bytes changed: each read
  // either expands the entries the page holds or refuses it with 8965, and
  // never touches memory outside the page (the sanitizers watch).
  std::mt19937 rng(7);
  // Both counters must end above zero. Otherwise the damage was always or never noticed, and one
  // of the two paths would have gone untested.
  int read = 0;
  int refused = 0;
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (std::uint8_t type : {kPageLeaf, kPageRootLeaf, kPageBranch}) {
        SCOPED_TRACE(::testing::Message() << "compression " << int(compression) << " unique " << unique
                                          << " type " << int(type));
        auto page = PageFor(12, unique, compression);
        page->SetPageType(type);
        const auto keys = RandomKeys(rng, page->KeyFormat(), 10);  // 10 x 20 bytes fit a branch
        std::int32_t at = 0;
        for (const Bytes& key : keys) {
          page->InsertKey(key.data(), at);
          page->SetRecordNumber(at, at);
          // Has an effect only on the branch pages, and the leaf types ignore it. The worst case
          // under full compression is 10 x 22 = 220 bytes, still within 243.
          page->SetLowerKeyCount(at, 1);
        }
        Bytes healthy(256, 0);
        page->Write(healthy.data());
        for (int round = 0; round < 300; ++round) {
          Bytes image = healthy;
          const int changes = 1 + static_cast<int>(rng() % 4);
          for (int i = 0; i < changes; ++i) {
            // Mostly the header and the count bytes near the front.
            const std::size_t pos = rng() % 2 == 0 ? rng() % 40 : rng() % image.size();
            image[pos] = static_cast<std::uint8_t>(rng());
          }
          auto damaged = PageFor(12, unique, compression);
          try {
            damaged->Read(image.data());
            ++read;
            // A changed type byte can turn the image into a data page, whose claimed entries are
            // not checked by Read, so the entry checks below do not apply to it.
            if (damaged->PageType() == kPageData) continue;
            // EntrySize is the size in memory, with the lead and trail bytes included, so this
            // checks that the expanded buffer really holds every entry the page claims.
            ASSERT_LE(static_cast<std::int64_t>(damaged->NumberOfKeys()) * damaged->KeyFormat().EntrySize(),
                      damaged->Size());
            for (std::int32_t k = 1; k <= damaged->NumberOfKeys(); ++k) ASSERT_NE(damaged->GetKey(k), nullptr);
            Bytes again(256, 0xEE);
            // Write stands inside the try as well, so a refusal while repacking reaches the same
            // handler and has to meet its checks.
            damaged->Write(again.data());  // repacks within the page
          } catch (const EVEDRIXEngineError& e) {
            ++refused;
            ASSERT_EQ(e.ErrorCode(), VEDRIX_INDEXCORRUPT) << "round " << round;
            EXPECT_EQ(damaged->NumberOfKeys(), 0);
          }
        }
      }
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(IndexPageTest, IncrementalCompressedSizeMatchesARecountAndThePackedSize) {
  // Random inserts and deletes in key order, each followed by the
  // incremental update; after every step the size must equal the packed
  // size of the page.
  for (std::uint8_t compression : {kCompressDuplicate, kCompressTrailing, kCompressFull}) {
    for (bool unique : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "compression " << int(compression) << " unique " << unique);
      auto page = PageFor(9, unique, compression);
      page->SetPageType(kPageLeaf);
      std::mt19937 rng(compression * 2 + unique);
      // The pool is sorted, so the number of present keys before k is the rank of pool[k] on the
      // page. The flags in present mirror the page's content without asking the page itself.
      const auto pool = RandomKeys(rng, page->KeyFormat(), 40);
      std::vector<bool> present(pool.size(), false);
      for (int step = 0; step < 300; ++step) {
        const std::size_t k = rng() % pool.size();
        // The entry position of pool[k] in key order.
        std::int32_t position = 0;
        for (std::size_t j = 0; j < k; ++j) position += present[j] ? 1 : 0;
        if (!present[k]) {
          // Inserting takes the entry to go behind, so the rank is used as it is. Deleting further
          // down names the entry itself, counted from 1, and so needs position + 1.
          std::int32_t at = position;
          page->InsertKey(pool[k].data(), at);
          page->UpdateCompressedSize(at, true, false);
        } else {
          std::int32_t at = position + 1;
          // The order is the reverse of an insert. The size is updated while the entry is still in
          // place, since after DeleteKey the index would name its neighbour or nothing.
          page->UpdateCompressedSize(at, false, false);
          page->DeleteKey(at);
        }
        present[k] = !present[k];
        // Taken before PackKeys, because packing recomputes the lead and trail counts. The value
        // compared is then the one the incremental update alone arrived at.
        const std::uint16_t incremental = page->CompressedSize();
        Bytes out(1 << 16, 0);
        const std::int32_t packed = page->PackKeys(out.data(), out.size());
        ASSERT_EQ(incremental, packed) << "step " << step;
        ASSERT_EQ(RaisedCode([&] { page->CheckInvariants(true); }), 0) << "step " << step;
        // Last of the three checks, as a full recount replaces the incremental size and would hide
        // an error in it if it ran earlier.
        page->CalculateCompressedSize();
        ASSERT_EQ(page->CompressedSize(), packed) << "step " << step;
      }
    }
  }
}

TEST_F(IndexPageTest, OverflowFollowsMaximumKeysOrThePackedSize) {
  SetPageSize(4096);
  struct Case {
    std::uint8_t type;
    bool no_stats;
    std::int32_t maximum;
  };
  // A branch with statistics and 24-byte keys: 4,083 div 32 = 127.
  for (const Case& c : {Case{kPageRootBranch, false, 127}, Case{kPageBranch, true, 4083 / 28},
                        Case{kPageLeaf, false, 4083 / 28}}) {
    SCOPED_TRACE(int(c.type));
    auto page = PageFor(24, true, kCompressNone, c.no_stats);
    page->SetPageType(c.type);
    EXPECT_EQ(page->MaximumKeys(), c.maximum);
    page->SetNumberOfKeys(static_cast<std::uint16_t>(c.maximum));
    // The maximum itself still fits, and overflow starts with one key more.
    EXPECT_FALSE(page->PageDataOverflowed());
    page->SetNumberOfKeys(static_cast<std::uint16_t>(c.maximum + 1));
    EXPECT_TRUE(page->PageDataOverflowed());
  }

  auto leaf = PageFor(24, true, kCompressFull);
  leaf->SetPageType(kPageLeaf);
  leaf->SetNumberOfKeys(500);  // far above MaximumKeys, but the packed size decides
  // The bound is inclusive: 4083 is exactly the room behind the header of a 4096-byte page, and
  // 4084 is one byte too many.
  leaf->SetCompressedSize(4083);
  EXPECT_FALSE(leaf->PageDataOverflowed());
  leaf->SetCompressedSize(4084);
  EXPECT_TRUE(leaf->PageDataOverflowed());
}

TEST_F(IndexPageTest, AnOverflowingPageIsRefusedInsteadOfWritten) {
  auto page = PageFor(8, true, kCompressNone);
  page->SetPageType(kPageLeaf);
  // The count is set without inserting any keys. Twenty entries would take 240 bytes and fit, so
  // 21 is the smallest count that overflows.
  page->SetNumberOfKeys(21);  // 21 x 12 bytes > 243
  Bytes image(256, 0xEE);
  EXPECT_EQ(RaisedCode([&] { page->Write(image.data()); }), VEDRIX_INDEXCORRUPT);
}

TEST_F(IndexPageTest, LowerKeyCountsLiveOnBranchesWithStatisticsOnly) {
  auto branch = PageFor(4, true, kCompressNone);
  branch->SetPageType(kPageBranch);
  branch->SetNumberOfKeys(3);
  branch->SetLowerKeyCount(1, 10);
  branch->SetLowerKeyCount(2, 20);
  branch->SetLowerKeyCount(3, 5);
  branch->IncLowerKeyCount(2);
  branch->DecLowerKeyCount(3);
  EXPECT_EQ(branch->GetLowerKeyCount(2), 21);
  // After the increment and decrement the counts are 10, 21 and 4, which add up to 35.
  EXPECT_EQ(branch->TotalLowerKeyCount(), 35);
  EXPECT_EQ(branch->GetPageKeyCount(1), 0);
  // GetPageKeyCount adds the lower counts of the entries in front of the given one: nothing for
  // entry 1, and 10 + 21 = 31 for entry 3.
  EXPECT_EQ(branch->GetPageKeyCount(3), 31);
  EXPECT_EQ(branch->GetLowerKeyCount(4), 0);

  auto plain = PageFor(4, true, kCompressNone, true);
  plain->SetPageType(kPageBranch);
  plain->SetNumberOfKeys(2);
  plain->SetLowerKeyCount(1, 10);
  plain->IncLowerKeyCount(2);
  // Without statistics both the set and the increment are dropped silently, so callers need not
  // test the format before they adjust a count.
  EXPECT_EQ(plain->TotalLowerKeyCount(), 0);

  auto leaf = PageFor(4, true, kCompressNone);
  leaf->SetPageType(kPageLeaf);
  leaf->SetNumberOfKeys(3);
  leaf->SetLowerKeyCount(1, 10);
  // On a leaf each entry stands for one key. The 10 is ignored, the total equals the number of
  // entries, and two keys lie before entry 3.
  EXPECT_EQ(leaf->GetLowerKeyCount(1), 1);
  EXPECT_EQ(leaf->TotalLowerKeyCount(), 3);
  EXPECT_EQ(leaf->GetPageKeyCount(3), 2);

  auto empty = PageFor(4, true, kCompressNone);
  empty->SetPageType(kPageBranch);
  EXPECT_EQ(empty->GetLowerKeyCount(1), 0);
  EXPECT_EQ(empty->GetRecordNumber(1), 0);
}

TEST_F(IndexPageTest, InsertAndDeleteKeepEntryOrderAndClampTheCounter) {
  auto page = PageFor(2, true, kCompressNone);
  page->SetPageType(kPageLeaf);
  std::int32_t at = 0;
  const Bytes b = {'B', 'B'}, d = {'D', 'D'}, a = {'A', 'A'}, c = {'C', 'C'};
  page->InsertKey(b.data(), at);  // B
  EXPECT_EQ(at, 1);
  page->InsertKey(d.data(), at);  // B D
  at = 0;
  page->InsertKey(a.data(), at);  // A B D
  // The page does not look for the place itself: the caller has to pass the entry that precedes
  // the new key. C goes behind entry 2, which is B, and at becomes 3.
  at = 2;
  page->InsertKey(c.data(), at);  // A B C D
  EXPECT_EQ(at, 3);
  std::string order;
  for (std::int32_t i = 1; i <= page->NumberOfKeys(); ++i) order += static_cast<char>(page->GetKey(i)[0]);
  EXPECT_EQ(order, "ABCD");
  at = 4;
  page->DeleteKey(at);
  // Entry 4 was the last, so the counter is pulled back to 3, the new last entry. Deleting entry 1
  // below leaves it at 1, because B has moved up into that place.
  EXPECT_EQ(at, 3);
  at = 1;
  page->DeleteKey(at);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(page->GetKey(1)[0], 'B');
  EXPECT_EQ(page->NumberOfKeys(), 2);
  EXPECT_EQ(page->Size(), 2 * (2 + kEntryOverhead));
}

TEST_F(IndexPageTest, AKeyOfThePageItselfCanBeInsertedAndUpdated) {
  // Each insert copies an entry of the page in front of it, while the
  // entries move and the buffer grows (and moves) under the key.
  auto page = PageFor(6, true, kCompressNone);
  page->SetPageType(kPageLeaf);
  const Bytes first = {'k', 'e', 'y', '0', '0', '1'};
  std::int32_t at = 0;
  page->InsertKey(first.data(), at);
  for (int i = 0; i < 40; ++i) {
    // Reset each round, since the previous insert moved at on to its new entry.
    at = 0;
    page->InsertKey(page->GetKey(page->NumberOfKeys()), at);
  }
  ASSERT_EQ(page->NumberOfKeys(), 41);
  for (std::int32_t i = 1; i <= page->NumberOfKeys(); ++i) {
    ASSERT_EQ(Bytes(page->GetKey(i), page->GetKey(i) + 6), first) << "entry " << i;
  }
  // An entry updated from itself and from its neighbour.
  page->UpdateKey(page->GetKey(3), 3);
  const Bytes other = {'o', 't', 'h', 'e', 'r', '!'};
  page->UpdateKey(other.data(), 2);
  page->UpdateKey(page->GetKey(2), 3);
  EXPECT_EQ(Bytes(page->GetKey(3), page->GetKey(3) + 6), other);
  // The page now holds equal keys, and they are out of order, under a unique format. The check
  // still passes, so it vouches for neither key order nor uniqueness.
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(true); }), 0);
}

TEST_F(IndexPageTest, TheInvariantCheckFindsAnInconsistentPage) {
  auto page = PageFor(4, true, kCompressFull);
  page->SetPageType(kPageLeaf);
  const Bytes a = {'a', 'a', 'a', 0}, b = {'a', 'a', 'b', 0};
  std::int32_t at = 0;
  page->InsertKey(a.data(), at);
  page->UpdateCompressedSize(at, true, false);
  page->InsertKey(b.data(), at);
  // Not yet settled: the new entry's counts and the packed size are stale.
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(); }), 0);
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(true); }), VEDRIX_INDEXCORRUPT);
  // Settles the counts: aaa with trail 1 takes 2 + 3 + 4 = 9 bytes, and aab with lead 2 and trail
  // 1 takes 2 + 1 + 4 = 7.
  page->UpdateCompressedSize(at, true, false);
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(true); }), 0);
  // A lead and trail that together exceed the key.
  page->SetLeadCount(2, 3);
  page->SetTrailCount(2, 2);
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(); }), VEDRIX_INDEXCORRUPT);
  // Lead 3 with trail 0 fits the key again, so the unknown type 9 is the only thing left for the
  // last check to object to.
  page->SetTrailCount(2, 0);
  page->SetPageType(9);
  EXPECT_EQ(RaisedCode([&] { page->CheckInvariants(); }), VEDRIX_INDEXCORRUPT);
}

TEST_F(IndexPageTest, CopyTakesEntriesHeaderAndKeyParameters) {
  auto page = PageFor(4, false, kCompressFull, true);
  page->SetPageType(kPageRootLeaf);
  std::int32_t at = 0;
  const Bytes key = {1, 2, 3, 4};
  page->InsertKey(key.data(), at);
  page->SetRecordNumber(1, 77);
  page->SetRightNumber(12);
  TPage copy(*index_file_);
  // Slot 0 is used instead of slot 1, where PageFor put the format, so the key parameters found on
  // the copy have to come from the source page.
  copy.Initialize(0);
  copy.Copy(*page);
  EXPECT_EQ(copy.NumberOfKeys(), 1);
  EXPECT_EQ(copy.RightNumber(), 12);
  EXPECT_EQ(copy.GetRecordNumber(1), 77);
  EXPECT_EQ(copy.KeySize(), 4);
  EXPECT_FALSE(copy.KeyUnique());
  EXPECT_EQ(copy.KeyCompressionType(), kCompressFull);
  EXPECT_TRUE(copy.NoKeyStatistics());
}

TEST_F(IndexPageTest, SlotsOutsideTheDefinitionsGiveZeroParameters) {
  // Starts from a key size of 40, unique and fully compressed, so the zeros below show that
  // Initialize replaces old parameters and does not merely leave a new page blank.
  auto page = PageFor(40, true, kCompressFull);
  for (std::uint8_t pos : {std::uint8_t{128}, std::uint8_t{255}}) {
    page->Initialize(pos);
    EXPECT_EQ(page->KeySize(), 0);
    EXPECT_FALSE(page->KeyUnique());
    EXPECT_EQ(page->KeyCompressionType(), 0);
    EXPECT_FALSE(page->NoKeyStatistics());
  }
}

}  // namespace
}  // namespace vedrix
