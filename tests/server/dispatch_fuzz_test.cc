// The dispatcher's fuzz rounds from random and mutated inputs (the fuzz
// target in tests/fuzz runs the same rounds from a fuzzer's inputs). Set
// VEDRIX_LONG_TESTS=1 for many more rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "dispatch_fuzz_rig.h"
#include "long_tests.h"

namespace vedrix::test {
namespace {

// Feeds the dispatcher rig with byte inputs made at random, read from seed files, or mutated from
// those seeds. An input is one flag byte followed by records that the helpers here encode, and
// Round decodes it again and returns an empty text when the round passed. Each test keeps one rig,
// and so one live server, for all its rounds, so whatever a round leaves behind in the server is
// still there for the next.
std::vector<std::uint8_t> Record(std::uint8_t kind, std::uint16_t code, const std::vector<std::uint8_t>& bytes) {
  // The length has a single byte, so `bytes` must not exceed 255: with 256 it would read 0 and
  // Round would parse the payload as further records. The code goes low byte first, so 1270
  // (0x04F6) becomes F6 04.
  std::vector<std::uint8_t> record = {kind, static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8),
                                      static_cast<std::uint8_t>(bytes.size())};
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

TEST(DispatchFuzz, RandomRequestsNeverStopTheServer) {
  fuzz_testing::TDispatchFuzzRig rig;
  const int rounds = vedrix::test::LongTestsWanted() ? 3000 : 150;
  // Codes the dispatcher serves, with random items.
  const std::uint16_t codes[] = {0, 1, 10, 20, 30, 40, 41, 80, 90, 100, 840, 900, 901, 990, 1090, 1100,
                                 1240, 1250, 780, 1251, 60, 65535};
  // A fixed seed repeats the same inputs on every run, so the round number in a failure is enough
  // to find its input again.
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    // Only bit 0 varies: about half the rounds log in, and none opens the table.
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(random() & 1)};
    const int records = 1 + static_cast<int>(random() % 6);
    for (int r = 0; r < records; ++r) {
      std::vector<std::uint8_t> bytes(random() % 40);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      // About one record in eight goes out as raw bytes, for which Round ignores the code.
      const std::uint8_t kind = random() % 8 == 0 ? 1 : 0;
      const auto record = Record(kind, codes[random() % std::size(codes)], bytes);
      input.insert(input.end(), record.begin(), record.end());
    }
    const std::string failure = rig.Round(input.data(), input.size());
    ASSERT_TRUE(failure.empty()) << "round " << round << ": " << failure;
  }
}

// The seed inputs of the cursor and record-block handlers with a table
// open (fuzz/seeds/dispatch): each is replayed, then mutated.
std::vector<std::vector<std::uint8_t>> DispatchSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(VEDRIX_DISPATCH_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The stream buffer iterators keep whitespace bytes, which formatted reading would skip.
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// An items-mode record of the table-open rounds: the cursor handle (of the
// cursor without a table when `closed`), then `items`.
std::vector<std::uint8_t> ItemsRecord(std::uint16_t code, bool closed,
                                      const std::vector<std::vector<std::uint8_t>>& items) {
  std::vector<std::uint8_t> bytes;
  for (const auto& item : items) {
    // Int32Item(5) becomes 04 05 00 00 00 on a little-endian host. These length bytes count
    // towards the 255 bytes Record can describe.
    bytes.push_back(static_cast<std::uint8_t>(item.size()));
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  // 6 sets bit 1 (items) and bit 2 (second cursor); 2 sets bit 1 alone.
  return Record(static_cast<std::uint8_t>(closed ? 6 : 2), code, bytes);
}

std::vector<std::uint8_t> Int32Item(std::int32_t value) {
  std::vector<std::uint8_t> item(4);
  std::memcpy(item.data(), &value, 4);
  return item;
}

TEST(DispatchFuzz, TheSeedsHoldTheTwoBlockFaults) {
  fuzz_testing::TDispatchFuzzRig rig;
  // The record blocks of a cursor without a table, and a bookmark block
  // whose offset is the smallest Int32.
  std::vector<std::uint8_t> no_table = {2};
  for (const std::uint16_t code : {1270, 1280, 1290, 1300}) {
    const auto record = ItemsRecord(code, true, {Int32Item(5)});
    no_table.insert(no_table.end(), record.begin(), record.end());
  }
  const auto absolute = ItemsRecord(1310, true, {Int32Item(2), Int32Item(5)});
  no_table.insert(no_table.end(), absolute.begin(), absolute.end());
  std::vector<std::uint8_t> min_offset = {2};
  const auto first = ItemsRecord(1290, false, {Int32Item(1)});
  min_offset.insert(min_offset.end(), first.begin(), first.end());
  // The payload takes 5 + (1 + N) + 2 + 5 = N + 13 bytes for a bookmark of N bytes, so N may be at
  // most 242. As N comes from the engine, a new bookmark size makes the stored seed differ from
  // this one.
  const auto bookmark = ItemsRecord(1320, false, {Int32Item(std::numeric_limits<std::int32_t>::min()),
                                                  std::vector<std::uint8_t>(rig.BookmarkSize(), 0), {1},
                                                  Int32Item(3)});
  min_offset.insert(min_offset.end(), bookmark.begin(), bookmark.end());
  const std::vector<std::vector<std::uint8_t>> seeds = DispatchSeeds();
  for (const auto& expected : {no_table, min_offset}) {
    // EXPECT rather than ASSERT lets a missing seed still be replayed and reach the writing step
    // below.
    EXPECT_NE(std::find(seeds.begin(), seeds.end(), expected), seeds.end())
        << "a seed file is missing from " << VEDRIX_DISPATCH_SEEDS;
    const std::string failure = rig.Round(expected.data(), expected.size());
    EXPECT_TRUE(failure.empty()) << failure;
  }
  // Writes the seed files when asked (after a change of the layout).
  if (std::getenv("VEDRIX_WRITE_DISPATCH_SEEDS") != nullptr) {
    // The seeds were loaded before this point, so a run that writes a missing file still fails;
    // the next one finds it.
    std::ofstream(std::string(VEDRIX_DISPATCH_SEEDS) + "/record_blocks_without_table", std::ios::binary)
        .write(reinterpret_cast<const char*>(no_table.data()), static_cast<std::streamsize>(no_table.size()));
    std::ofstream(std::string(VEDRIX_DISPATCH_SEEDS) + "/bookmark_block_smallest_offset", std::ios::binary)
        .write(reinterpret_cast<const char*>(min_offset.data()), static_cast<std::streamsize>(min_offset.size()));
  }
}

TEST(DispatchFuzz, CursorAndRecordBlockHandlersWithATableOpen) {
  fuzz_testing::TDispatchFuzzRig rig;
  const std::vector<std::vector<std::uint8_t>> seeds = DispatchSeeds();
  // An empty list would make the modulo by seeds.size() below divide by zero.
  ASSERT_FALSE(seeds.empty());
  const int rounds = vedrix::test::LongTestsWanted() ? 3000 : 120;
  std::vector<std::uint16_t> codes;
  for (std::uint16_t code = 150; code <= 450; code += 10) codes.push_back(code);
  for (std::uint16_t code = 1270; code <= 1350; code += 10) codes.push_back(code);
  std::mt19937 random(4711);
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> input = seeds[static_cast<std::size_t>(round) % seeds.size()];
    // Mutations: flipped bytes, and records of other cursor codes with
    // random items appended.
    for (int flips = static_cast<int>(random() % 4); flips > 0 && input.size() > 1; --flips) {
      // The index starts at 1 so that the flag byte survives and the table is opened as the seed
      // asks. A flip in a length byte moves the borders of all later records.
      input[1 + random() % (input.size() - 1)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    for (int extra = static_cast<int>(random() % 4); extra > 0; --extra) {
      std::vector<std::vector<std::uint8_t>> items(random() % 5);
      for (auto& item : items) {
        // At least half the items get the four bytes of an Int32; the rest have 0 to 23. Four
        // items thus take at most 4 * 24 = 96 bytes, well within a record.
        item.resize(random() % 2 == 0 ? 4 : random() % 24);
        for (auto& b : item) b = static_cast<std::uint8_t>(random());
      }
      const auto record = ItemsRecord(codes[random() % codes.size()], random() % 4 == 0, items);
      input.insert(input.end(), record.begin(), record.end());
    }
    const std::string failure = rig.Round(input.data(), input.size());
    ASSERT_TRUE(failure.empty()) << "round " << round << ": " << failure;
  }
}

}  // namespace
}  // namespace vedrix::test
