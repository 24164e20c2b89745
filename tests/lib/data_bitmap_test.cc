// TDataBitmap: the documented cases, then every search, count and set
// operation checked against a plain vector<bool> on random sets of many
// sizes and densities (word edges, all-clear and all-set words included).
#include "engine/lib/data_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace vedrix {
namespace {

// The reference: reference[n] is bit n, index 0 unused.
struct Reference {
  // Holds one entry more than there are bits, so it must be assigned before use; while it is
  // empty, Count() gives -1.
  std::vector<bool> bits;
  std::int32_t Count() const { return static_cast<std::int32_t>(bits.size()) - 1; }

  // Finds the numBits-th matching bit strictly after value; a negative start counts as 0. With
  // bits 33 and 70 set, a search for 2 set bits from 0 ends at 70. On failure value stays as it
  // was, and the tests hold the bitmap to that too.
  bool Next(std::int32_t& value, std::int32_t numBits, bool wantSet) const {
    if (numBits < 1) return false;
    std::int32_t found = 0;
    for (std::int64_t n = std::max(value, 0) + 1; n <= Count(); ++n) {
      if (bits[n] == wantSet && ++found == numBits) {
        value = static_cast<std::int32_t>(n);
        return true;
      }
    }
    return false;
  }
  // The mirror image: it looks strictly below value, so a start of Count() + 1 includes the last
  // bit. Starts further up are cut to Count().
  bool Prior(std::int32_t& value, std::int32_t numBits, bool wantSet) const {
    if (numBits < 1) return false;
    std::int32_t found = 0;
    // The subtraction is done in 64 bits, so even the smallest 32-bit value cannot overflow.
    for (std::int64_t n = std::min<std::int64_t>(std::int64_t{value} - 1, Count()); n >= 1; --n) {
      if (bits[n] == wantSet && ++found == numBits) {
        value = static_cast<std::int32_t>(n);
        return true;
      }
    }
    return false;
  }
};

// Fills both with the same random bits. Density 0 and 1 give all-clear and
// all-set words; runs give mixed stretches of both.
void Fill(TDataBitmap& bitmap, Reference& reference, std::int32_t count, double density,
          std::mt19937& random) {
  // Clearing after the resize matters when the bitmap is not new, because bits below the new count
  // survive SetBitCount. Afterwards both sides are set bit by bit from the same coin.
  bitmap.SetBitCount(count);
  bitmap.ClearBits();
  reference.bits.assign(count + 1, false);
  std::bernoulli_distribution coin(density);
  for (std::int32_t n = 1; n <= count; ++n) {
    if (coin(random)) {
      bitmap.SetBit(n);
      reference.bits[n] = true;
    }
  }
}

// Checks the contents in three ways, by single bits, by total and by search, since each can go
// wrong alone. A failed ASSERT leaves just this helper; the calling test goes on.
void ExpectSame(const TDataBitmap& bitmap, const Reference& reference, const char* what) {
  ASSERT_EQ(bitmap.BitCount(), reference.Count()) << what;
  std::int32_t total = 0;
  for (std::int32_t n = 1; n <= reference.Count(); ++n) {
    ASSERT_EQ(bitmap.BitSet(n), reference.bits[n]) << what << ", bit " << n;
    total += reference.bits[n];
  }
  EXPECT_EQ(bitmap.TotalBitsSet(), total) << what;
  // Nothing shows above the count.
  std::int32_t value = reference.Count();
  // Starts at the last valid bit, so a stale bit in the unused rest of the last word would be
  // found here, although BitSet would hide it.
  EXPECT_FALSE(bitmap.NextBitSet(value)) << what;
}

TEST(DataBitmapTest, DocumentedCases) {
  TDataBitmap bitmap;
  bitmap.SetBitCount(40);
  bitmap.SetBits();
  EXPECT_EQ(bitmap.TotalBitsSet(), 40);
  EXPECT_FALSE(bitmap.BitSet(41));
  // Growing from 40 to 64 exposes bits that were beyond the count when SetBits ran. They must come
  // up clear, so SetBits may not leave them set.
  bitmap.SetBitCount(64);
  for (std::int32_t n = 41; n <= 64; ++n) EXPECT_FALSE(bitmap.BitSet(n)) << n;
  bitmap.SetBitCount(40);
  bitmap.NotBits();
  EXPECT_EQ(bitmap.TotalBitsSet(), 0);

  TDataBitmap shrink;
  shrink.SetBitCount(100);
  for (std::int32_t n : {5, 50, 90}) shrink.SetBit(n);
  // Shrinking to 10 drops bits 50 and 90 for good: the count falls to 1, and growing back must not
  // revive them.
  shrink.SetBitCount(10);
  EXPECT_EQ(shrink.TotalBitsSet(), 1);
  shrink.SetBitCount(100);
  EXPECT_TRUE(shrink.BitSet(5));
  EXPECT_FALSE(shrink.BitSet(50));
  EXPECT_FALSE(shrink.BitSet(90));

  TDataBitmap search;
  search.SetBitCount(100);
  search.SetBit(33);
  search.SetBit(70);
  std::int32_t value = 0;
  EXPECT_TRUE(search.NextBitSet(value));
  EXPECT_EQ(value, 33);
  EXPECT_TRUE(search.NextBitSet(value));
  EXPECT_EQ(value, 70);
  // There is no set bit after 70, so the search fails and value keeps the last hit.
  EXPECT_FALSE(search.NextBitSet(value));
  EXPECT_EQ(value, 70);
  value = 0;
  EXPECT_TRUE(search.NextBitsSet(value, 2));
  EXPECT_EQ(value, 70);
  // A backward scan starts one past the last bit, because the search excludes its start.
  value = search.BitCount() + 1;
  EXPECT_TRUE(search.PriorBitSet(value));
  EXPECT_EQ(value, 70);
  value = 1;
  EXPECT_FALSE(search.PriorBitSet(value));
  EXPECT_EQ(value, 1);

  TDataBitmap full;
  full.SetBitCount(100);
  for (std::int32_t n = 1; n <= 32; ++n) full.SetBit(n);
  value = 0;
  // The 20th set bit lies in the middle of a run of 32, so counting whole words is not enough; the
  // position inside the word has to be found.
  EXPECT_TRUE(full.NextBitsSet(value, 20));
  EXPECT_EQ(value, 20);
}

TEST(DataBitmapTest, SearchesAgreeWithANaiveReference) {
  std::mt19937 random(2026);
  // Sizes sit just below, on and just above multiples of 32 and 64, where an error at a word edge
  // would show; 0 is the empty bitmap.
  const std::int32_t counts[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4099};
  const double densities[] = {0.0, 0.001, 0.05, 0.5, 0.95, 1.0};
  for (std::int32_t count : counts) {
    for (double density : densities) {
      TDataBitmap bitmap;
      Reference reference;
      Fill(bitmap, reference, count, density, random);
      ExpectSame(bitmap, reference, "filled");

      // Starts reach a few positions outside the bitmap on both sides, so the clipping is compared
      // as well.
      std::uniform_int_distribution<std::int32_t> start(-3, count + 4);
      // Up to 140 bits are skipped, more than two 64-bit words. 0 is included and must fail
      // without moving the position.
      std::uniform_int_distribution<std::int32_t> skip(0, 140);
      for (int query = 0; query < 300; ++query) {
        // The first four queries always use the edge positions 0, count, count + 1 and 1; the rest
        // are random.
        const std::int32_t from =
            query < 4 ? std::vector<std::int32_t>{0, count, count + 1, 1}[query] : start(random);
        const std::int32_t numBits = skip(random);
        for (bool wantSet : {true, false}) {
          std::int32_t expected = from, actual = from;
          bool expectedFound = reference.Next(expected, numBits, wantSet);
          bool actualFound =
              wantSet ? bitmap.NextBitsSet(actual, numBits) : bitmap.NextBitsClear(actual, numBits);
          ASSERT_EQ(actualFound, expectedFound)
              << "next " << wantSet << " from " << from << " n " << numBits << " count " << count
              << " density " << density;
          // Compared after failed searches too, where both positions must still equal from.
          ASSERT_EQ(actual, expected) << "next " << wantSet << " from " << from << " n " << numBits;

          expected = actual = from;
          expectedFound = reference.Prior(expected, numBits, wantSet);
          actualFound = wantSet ? bitmap.PriorBitsSet(actual, numBits)
                                : bitmap.PriorBitsClear(actual, numBits);
          ASSERT_EQ(actualFound, expectedFound)
              << "prior " << wantSet << " from " << from << " n " << numBits << " count " << count
              << " density " << density;
          ASSERT_EQ(actual, expected)
              << "prior " << wantSet << " from " << from << " n " << numBits;
        }
      }
    }
  }
}

TEST(DataBitmapTest, IteratingVisitsEverySetBitOnce) {
  std::mt19937 random(5);
  TDataBitmap bitmap;
  Reference reference;
  Fill(bitmap, reference, 10000, 0.3, random);
  std::vector<std::int32_t> forward, backward;
  // n is both the start of a search and its result, so the failed search that ends the loop needs
  // no extra test. Forward starts at 0, backward at BitCount() + 1, as both exclude the start.
  for (std::int32_t n = 0; bitmap.NextBitSet(n);) forward.push_back(n);
  for (std::int32_t n = bitmap.BitCount() + 1; bitmap.PriorBitSet(n);) backward.push_back(n);
  std::vector<std::int32_t> expected;
  for (std::int32_t n = 1; n <= reference.Count(); ++n) {
    if (reference.bits[n]) expected.push_back(n);
  }
  EXPECT_EQ(forward, expected);
  // The backward scan collects positions in falling order, so they are turned round before
  // comparing.
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
}

TEST(DataBitmapTest, SetOperationsAgreeWithANaiveReference) {
  std::mt19937 random(9);
  struct Sizes {
    std::int32_t target, source;
  };
  // Equal counts, and sources shorter or longer than the target.
  const Sizes sizes[] = {{100, 100}, {64, 64}, {129, 129}, {200, 70}, {70, 200}, {65, 64}, {0, 10}};
  for (const auto& size : sizes) {
    for (int op = 0; op < 4; ++op) {
      TDataBitmap target, source;
      Reference expected, other;
      Fill(target, expected, size.target, 0.5, random);
      Fill(source, other, size.source, 0.5, random);
      for (std::int32_t n = 1; n <= expected.Count(); ++n) {
        // Bits past the end of the source count as clear. With 200 and 70 bits, AND clears bits 71
        // to 200 of the target, while OR and XOR leave them alone. A longer source must not reach
        // past the target's count.
        const bool s = n <= other.Count() && other.bits[n];
        switch (op) {
          case 0:
            expected.bits[n] = expected.bits[n] && s;
            break;
          case 1:
            expected.bits[n] = expected.bits[n] || s;
            break;
          case 2:
            // On two bools, unequal is the same as exclusive or.
            expected.bits[n] = expected.bits[n] != s;
            break;
          case 3:
            expected.bits[n] = !expected.bits[n];
            break;
        }
      }
      switch (op) {
        case 0:
          target.AndBits(source);
          break;
        case 1:
          target.OrBits(source);
          break;
        case 2:
          target.XorBits(source);
          break;
        case 3:
          target.NotBits();
          break;
      }
      ExpectSame(target, expected, "set operation");
      // Growing afterwards must show clear bits only.
      target.SetBitCount(size.target + 100);
      // One entry more than the new count, because index 0 is unused.
      expected.bits.resize(size.target + 101, false);
      ExpectSame(target, expected, "grown after set operation");
    }
  }
}

// The bitmap keeps a few set bits as a list, every bit set without storing
// them and anything else as words: each operation on each pair of forms
// (and the searches on the result, both ways, for set and clear bits)
// agrees with the reference, also when the list overflows into words.
TEST(DataBitmapTest, EveryFormAndPairOfFormsAgreesWithTheReference) {
  std::mt19937 random(54);
  enum Form { kFew, kMany, kAll, kNone };
  const auto make = [&](TDataBitmap& bitmap, Reference& reference, std::int32_t count, Form form) {
    switch (form) {
      // Gives about 12 set bits whatever the count. The count must be at least 12, or the
      // probability would exceed 1; the smallest used here is 64.
      case kFew: Fill(bitmap, reference, count, 12.0 / std::max(count, 1), random); break;
      case kMany: Fill(bitmap, reference, count, 0.6, random); break;
      case kAll:
        bitmap.SetBitCount(count);
        bitmap.SetBits();
        // Index 0 becomes true as well, which does no harm: searches and comparisons start at bit
        // 1.
        reference.bits.assign(count + 1, true);
        break;
      // Reaches the empty state by way of all bits set, so ClearBits has to undo that form and not
      // just keep a new bitmap empty.
      case kNone:
        bitmap.SetBitCount(count);
        bitmap.SetBits();
        bitmap.ClearBits();
        reference.bits.assign(count + 1, false);
        break;
    }
  };
  const auto searches = [](const TDataBitmap& bitmap, const Reference& reference, const char* what) {
    for (const bool wantSet : {true, false}) {
      for (std::int32_t from : {0, 1, reference.Count() / 3, reference.Count(), reference.Count() + 1}) {
        // 200 is more than the smaller bitmaps hold, so there the search must run out and leave
        // the position alone.
        for (std::int32_t numBits : {1, 2, 7, 200}) {
          std::int32_t got = from, want = from;
          const bool found = wantSet ? bitmap.NextBitsSet(got, numBits) : bitmap.NextBitsClear(got, numBits);
          ASSERT_EQ(found, reference.Next(want, numBits, wantSet)) << what << " next from " << from;
          ASSERT_EQ(got, want) << what << " next from " << from;
          // Both positions go back to the start, since the forward search may have moved them.
          got = want = from;
          const bool back = wantSet ? bitmap.PriorBitsSet(got, numBits) : bitmap.PriorBitsClear(got, numBits);
          ASSERT_EQ(back, reference.Prior(want, numBits, wantSet)) << what << " prior from " << from;
          ASSERT_EQ(got, want) << what << " prior from " << from;
        }
      }
    }
  };
  for (const auto& [count, source_count] : {std::pair{1000, 1000}, {300, 1000}, {1000, 300}, {70, 64}}) {
    for (Form a : {kFew, kMany, kAll, kNone}) {
      for (Form b : {kFew, kMany, kAll, kNone}) {
        for (int op = 0; op < 6; ++op) {
          // The checks sit in helpers that do not know the case, so the trace adds it to each
          // failure. Forms print as numbers, 0 for kFew to 3 for kNone.
          SCOPED_TRACE(::testing::Message() << count << "/" << source_count << " forms " << a << "," << b
                                            << " op " << op);
          TDataBitmap target, source;
          Reference expected, other;
          make(target, expected, count, a);
          make(source, other, source_count, b);
          for (std::int32_t n = 1; n <= expected.Count(); ++n) {
            const bool s = n <= other.Count() && other.bits[n];
            const bool t = expected.bits[n];
            // Indexed by op. Operations 4 and 5 keep the old bit here because their branches below
            // update the reference themselves.
            const bool results[] = {t && s, t || s, t != s, !t, t, t};
            expected.bits[n] = results[op];
          }
          switch (op) {
            case 0: target.AndBits(source); break;
            case 1: target.OrBits(source); break;
            case 2: target.XorBits(source); break;
            case 3: target.NotBits(); break;
            case 4: {
              // Setting and clearing single bits, past what a list holds.
              for (std::int32_t n = 3; n <= count; n += 5) {
                // For 1000 bits this sets 200 of them, starting with 3, 8 and 13. The clearing
                // loop must come second on both sides: bit 23 is in both series and has to end up
                // clear.
                target.SetBit(n);
                expected.bits[n] = true;
              }
              for (std::int32_t n = 2; n <= count; n += 7) {
                target.ClearBit(n);
                expected.bits[n] = false;
              }
              break;
            }
            case 5: {
              TDataBitmap copy;
              // The copy first holds a larger count and a high bit, so Assign must replace both.
              // Passing through it also checks that an assigned bitmap is itself a good source.
              copy.SetBitCount(5000);
              copy.SetBit(4999);
              copy.Assign(source);
              target.Assign(copy);
              // Takes over the source's count as well, which is why the steps below use
              // expected.Count() and not count.
              expected = other;
              break;
            }
          }
          ExpectSame(target, expected, "operation");
          searches(target, expected, "operation");
          // Grows by more than a 64-bit word. The bitmap goes first here and when shrinking,
          // because resizing the reference changes expected.Count(): 1000 becomes 1070, then 535.
          target.SetBitCount(expected.Count() + 70);
          expected.bits.resize(expected.Count() + 71, false);
          ExpectSame(target, expected, "grown");
          target.SetBitCount(expected.Count() / 2);
          expected.bits.resize(expected.Count() / 2 + 1);
          ExpectSame(target, expected, "shrunk");
          searches(target, expected, "shrunk");
        }
      }
    }
  }
}

TEST(DataBitmapTest, ResizeAndAssignKeepTheBitsAboveTheCountClear) {
  std::mt19937 random(13);
  TDataBitmap big, small, copy;
  Reference bigReference, smallReference;
  Fill(big, bigReference, 1000, 0.9, random);
  Fill(small, smallReference, 50, 0.5, random);

  copy.Assign(big);
  ExpectSame(copy, bigReference, "assigned big");
  copy.Assign(small);  // the buffer stays large, the stale bits must go
  ExpectSame(copy, smallReference, "assigned small");
  // Bits 51 to 1000 held mostly set bits of big before the second Assign; all of them must now
  // read clear.
  copy.SetBitCount(1000);
  smallReference.bits.resize(1001, false);
  ExpectSame(copy, smallReference, "regrown");

  copy.SetBits();
  EXPECT_EQ(copy.TotalBitsSet(), 1000);
  // Dropping a single bit must lower the total, so the last word has to be trimmed even when the
  // number of words stays the same.
  copy.SetBitCount(999);
  EXPECT_EQ(copy.TotalBitsSet(), 999);
  copy.ClearBits();
  EXPECT_EQ(copy.TotalBitsSet(), 0);
  copy.SetBitCount(0);
  std::int32_t value = 0;
  // With a count of 0 there is no position to report, so even a search for a clear bit fails.
  EXPECT_FALSE(copy.NextBitClear(value));
}

TEST(DataBitmapTest, RejectsPositionsOutsideTheCount) {
  TDataBitmap bitmap;
  bitmap.SetBitCount(40);  // one word, bits 41..64 unused
  EXPECT_THROW(bitmap.SetBit(0), std::out_of_range);
  // Bit 41 would fit into the allocated word, so the check has to use the bit count and not the
  // storage size.
  EXPECT_THROW(bitmap.SetBit(41), std::out_of_range);
  EXPECT_THROW(bitmap.ClearBit(-1), std::out_of_range);
  EXPECT_THROW(bitmap.SetBitCount(-1), std::invalid_argument);
  // Reading outside the count answers false, unlike SetBit and ClearBit, which throw.
  EXPECT_FALSE(bitmap.BitSet(0));
  EXPECT_FALSE(bitmap.BitSet(1000));
  // The rejected calls must leave no trace: no bit was set and the count is still 40.
  EXPECT_EQ(bitmap.TotalBitsSet(), 0);
  EXPECT_EQ(bitmap.BitCount(), 40);
}

}  // namespace
}  // namespace vedrix
