// TDataBitmap searches, counts and set operations over 64-bit words. Bit n
// is bit (n - 1) mod 64 of word (n - 1) / 64. A search takes the rest of the
// start word under a mask, then whole words: a word without a bit of the
// sought kind is skipped, a word with fewer than the bits still wanted is
// counted at once by its population count, and only the word that holds the
// answer is taken apart.
#include "engine/lib/data_bitmap.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace vedrix {
namespace {

using Word = std::uint64_t;
constexpr int kBits = 64;

// Position (0-based) of the k-th (1-based) set bit of `word`, from the bottom.
int SelectFromBottom(Word word, int k) {
  for (int i = 1; i < k; ++i) word &= word - 1;
  return std::countr_zero(word);
}

// Position (0-based) of the k-th (1-based) set bit of `word`, from the top.
int SelectFromTop(Word word, int k) {
  for (int i = 1; i < k; ++i) word &= ~(Word{1} << (kBits - 1 - std::countl_zero(word)));
  return kBits - 1 - std::countl_zero(word);
}

}  // namespace

TDataBitmap::Word TDataBitmap::UsedMask(std::int32_t index) const {
  const std::int32_t edge = bit_count_ % kWordBits;
  if (index == WordsInUse() - 1 && edge != 0) return (Word{1} << edge) - 1;
  return ~Word{0};
}

void TDataBitmap::CheckPosition(std::int32_t position) const {
  if (position < 1 || position > bit_count_) throw std::out_of_range("bit position out of range");
}

void TDataBitmap::SetBitCount(std::int32_t value) {
  if (value < 0) throw std::invalid_argument("negative bit count");
  if (value == bit_count_) return;
  const std::int32_t oldWords = WordsInUse();
  const std::int32_t oldCount = bit_count_;
  bit_count_ = value;
  const std::int32_t newWords = WordsInUse();
  if (static_cast<std::size_t>(newWords) > words_.size()) words_.resize(newWords, 0);
  if (value < oldCount) {
    // Clear what lies above the new count; nothing below it changes.
    for (std::int32_t i = newWords; i < oldWords; ++i) words_[i] = 0;
    if (newWords > 0) words_[newWords - 1] &= UsedMask(newWords - 1);
  }
}

bool TDataBitmap::BitSet(std::int32_t position) const {
  if (position < 1 || position > bit_count_) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(position - 1);
  return (words_[n / kWordBits] >> (n % kWordBits)) & 1;
}

void TDataBitmap::SetBit(std::int32_t position) {
  CheckPosition(position);
  const std::uint32_t n = static_cast<std::uint32_t>(position - 1);
  words_[n / kWordBits] |= Word{1} << (n % kWordBits);
}

void TDataBitmap::ClearBit(std::int32_t position) {
  CheckPosition(position);
  const std::uint32_t n = static_cast<std::uint32_t>(position - 1);
  words_[n / kWordBits] &= ~(Word{1} << (n % kWordBits));
}

namespace {

// Set bits in `count` words. The baseline x86-64 target has no population
// count instruction, so std::popcount is a library call per word; a filter
// over a million records counts some 16,000 words per refresh. Where the
// processor has the instruction, a copy of the loop compiled for it runs.
std::int64_t CountWords(const Word* words, std::int32_t count) {
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) total += std::popcount(words[i]);
  return total;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("popcnt")]] std::int64_t CountWordsWithInstruction(const Word* words,
                                                                  std::int32_t count) {
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) total += __builtin_popcountll(words[i]);
  return total;
}

bool HasPopcountInstruction() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}
#endif

}  // namespace

std::int32_t TDataBitmap::TotalBitsSet() const {
  const std::int32_t count = WordsInUse();
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasPopcountInstruction()) {
    return static_cast<std::int32_t>(CountWordsWithInstruction(words_.data(), count));
  }
#endif
  return static_cast<std::int32_t>(CountWords(words_.data(), count));
}

std::int32_t TDataBitmap::SearchForward(std::int32_t value, std::int32_t numBits,
                                        bool wantSet) const {
  if (numBits < 1) return kNotFound;
  const std::int64_t start = std::max<std::int64_t>(value, 0) + 1;  // first position examined
  if (start > bit_count_) return kNotFound;
  const std::int32_t words = WordsInUse();
  std::int32_t index = static_cast<std::int32_t>((start - 1) / kWordBits);
  // Bits of the start word below the start position are not looked at.
  Word skip = ~Word{0} << ((start - 1) % kWordBits);
  std::int64_t wanted = numBits;
  for (; index < words; ++index, skip = ~Word{0}) {
    const Word word = (wantSet ? words_[index] : ~words_[index]) & UsedMask(index) & skip;
    if (word == 0) continue;
    const int found = std::popcount(word);
    if (found < wanted) {
      wanted -= found;
      continue;
    }
    const int bit = SelectFromBottom(word, static_cast<int>(wanted));
    return static_cast<std::int32_t>(std::int64_t{index} * kWordBits + bit + 1);
  }
  return kNotFound;
}

std::int32_t TDataBitmap::SearchBackward(std::int32_t value, std::int32_t numBits,
                                         bool wantSet) const {
  if (numBits < 1) return kNotFound;
  // First position examined; nothing above BitCount is ever reported.
  const std::int64_t start = std::min<std::int64_t>(std::int64_t{value} - 1, bit_count_);
  if (start < 1) return kNotFound;
  std::int32_t index = static_cast<std::int32_t>((start - 1) / kWordBits);
  const int top = static_cast<int>((start - 1) % kWordBits);
  Word keep = top == kBits - 1 ? ~Word{0} : (Word{1} << (top + 1)) - 1;
  std::int64_t wanted = numBits;
  for (; index >= 0; --index, keep = ~Word{0}) {
    const Word word = (wantSet ? words_[index] : ~words_[index]) & UsedMask(index) & keep;
    if (word == 0) continue;
    const int found = std::popcount(word);
    if (found < wanted) {
      wanted -= found;
      continue;
    }
    const int bit = SelectFromTop(word, static_cast<int>(wanted));
    return static_cast<std::int32_t>(std::int64_t{index} * kWordBits + bit + 1);
  }
  return kNotFound;
}

bool TDataBitmap::NextBitsSet(std::int32_t& value, std::int32_t numBits) const {
  return Found(value, SearchForward(value, numBits, true));
}

bool TDataBitmap::NextBitsClear(std::int32_t& value, std::int32_t numBits) const {
  return Found(value, SearchForward(value, numBits, false));
}

bool TDataBitmap::PriorBitsSet(std::int32_t& value, std::int32_t numBits) const {
  return Found(value, SearchBackward(value, numBits, true));
}

bool TDataBitmap::PriorBitsClear(std::int32_t& value, std::int32_t numBits) const {
  return Found(value, SearchBackward(value, numBits, false));
}

void TDataBitmap::AndBits(const TDataBitmap& source) {
  const std::int32_t words = WordsInUse();
  const std::int32_t common = std::min(words, source.WordsInUse());
  // Source bits above its BitCount are clear, so whole words may be taken.
  for (std::int32_t i = 0; i < common; ++i) words_[i] &= source.words_[i];
  for (std::int32_t i = common; i < words; ++i) words_[i] = 0;
}

void TDataBitmap::OrBits(const TDataBitmap& source) {
  const std::int32_t common = std::min(WordsInUse(), source.WordsInUse());
  for (std::int32_t i = 0; i < common; ++i) words_[i] |= source.words_[i];
  if (common > 0) words_[common - 1] &= UsedMask(common - 1);
}

void TDataBitmap::XorBits(const TDataBitmap& source) {
  const std::int32_t common = std::min(WordsInUse(), source.WordsInUse());
  for (std::int32_t i = 0; i < common; ++i) words_[i] ^= source.words_[i];
  if (common > 0) words_[common - 1] &= UsedMask(common - 1);
}

void TDataBitmap::NotBits() {
  const std::int32_t words = WordsInUse();
  for (std::int32_t i = 0; i < words; ++i) words_[i] = ~words_[i] & UsedMask(i);
}

void TDataBitmap::ClearBits() { std::fill_n(words_.begin(), WordsInUse(), Word{0}); }

void TDataBitmap::SetBits() {
  const std::int32_t words = WordsInUse();
  for (std::int32_t i = 0; i < words; ++i) words_[i] = UsedMask(i);
}

void TDataBitmap::Assign(const TDataBitmap& source) {
  if (&source == this) return;
  SetBitCount(source.bit_count_);
  std::copy_n(source.words_.begin(), WordsInUse(), words_.begin());
}

}  // namespace vedrix
