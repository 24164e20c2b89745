// TDataBitmap searches, counts and set operations over 64-bit words, with
// shortcuts for the list and every-bit forms. Bit n is bit (n - 1) mod 64
// of word (n - 1) / 64. A search takes the rest of the start word under a
// mask, then whole words: a word without a bit of the sought kind is
// skipped, a word with fewer than the bits still wanted is counted at once
// by its population count, and only the word that holds the answer is
// taken apart. In the list form a search counts the listed positions, or
// the gaps between them.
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

void TDataBitmap::MakeWords() {
  if (form_ == TForm::Words) return;
  const std::int32_t n = WordsInUse();
  if (words_.size() < static_cast<std::size_t>(n)) words_.resize(n);
  if (form_ == TForm::All) {
    for (std::int32_t i = 0; i < n; ++i) words_[i] = UsedMask(i);
  } else {
    std::fill_n(words_.begin(), n, Word{0});
    for (const std::int32_t p : listed_) {
      const auto bit = static_cast<std::uint32_t>(p - 1);
      words_[bit / kWordBits] |= Word{1} << (bit % kWordBits);
    }
  }
  std::fill(words_.begin() + n, words_.end(), Word{0});
  listed_.clear();
  form_ = TForm::Words;
}

void TDataBitmap::SetBitCount(std::int32_t value) {
  if (value < 0) throw std::invalid_argument("negative bit count");
  if (value == bit_count_) return;
  if (form_ == TForm::List) {
    // Growing exposes clear bits; shrinking drops the positions above.
    if (value < bit_count_) listed_.erase(std::upper_bound(listed_.begin(), listed_.end(), value), listed_.end());
    bit_count_ = value;
    return;
  }
  if (form_ == TForm::All) {
    if (value < bit_count_ || bit_count_ == 0) {
      // Every bit of a smaller count stays set; an empty set grows clear.
      if (value > bit_count_) form_ = TForm::List;
      bit_count_ = value;
      return;
    }
    MakeWords();
  }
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
  if (form_ == TForm::All) return true;
  if (form_ == TForm::List) return std::binary_search(listed_.begin(), listed_.end(), position);
  const std::uint32_t n = static_cast<std::uint32_t>(position - 1);
  return (words_[n / kWordBits] >> (n % kWordBits)) & 1;
}

void TDataBitmap::SetBit(std::int32_t position) {
  CheckPosition(position);
  if (form_ == TForm::All) return;
  if (form_ == TForm::List) {
    const auto at = std::lower_bound(listed_.begin(), listed_.end(), position);
    if (at != listed_.end() && *at == position) return;
    if (listed_.size() < kMaxListed) {
      listed_.insert(at, position);
      return;
    }
    MakeWords();
  }
  const std::uint32_t n = static_cast<std::uint32_t>(position - 1);
  words_[n / kWordBits] |= Word{1} << (n % kWordBits);
}

void TDataBitmap::ClearBit(std::int32_t position) {
  CheckPosition(position);
  if (form_ == TForm::List) {
    const auto at = std::lower_bound(listed_.begin(), listed_.end(), position);
    if (at != listed_.end() && *at == position) listed_.erase(at);
    return;
  }
  MakeWords();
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
  if (form_ == TForm::All) return bit_count_;
  if (form_ == TForm::List) return static_cast<std::int32_t>(listed_.size());
  const std::int32_t count = WordsInUse();
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasPopcountInstruction()) {
    return static_cast<std::int32_t>(CountWordsWithInstruction(words_.data(), count));
  }
#endif
  return static_cast<std::int32_t>(CountWords(words_.data(), count));
}

std::int32_t TDataBitmap::ListSearchForward(std::int32_t value, std::int32_t numBits, bool wantSet) const {
  const std::int64_t start = std::max<std::int64_t>(value, 0) + 1;
  auto at = std::lower_bound(listed_.begin(), listed_.end(), start);
  if (wantSet) {
    if (listed_.end() - at < numBits) return kNotFound;
    return *(at + (numBits - 1));
  }
  // The clear positions lie in the gaps before, between and after the
  // listed ones.
  std::int64_t wanted = numBits;
  for (std::int64_t from = start;; ++at) {
    const std::int64_t next_set = at != listed_.end() ? *at : std::int64_t{bit_count_} + 1;
    const std::int64_t gap = next_set - from;
    if (gap >= wanted) return static_cast<std::int32_t>(from + wanted - 1);
    wanted -= gap;
    if (at == listed_.end()) return kNotFound;
    from = next_set + 1;
  }
}

std::int32_t TDataBitmap::ListSearchBackward(std::int32_t value, std::int32_t numBits, bool wantSet) const {
  const std::int64_t start = std::min<std::int64_t>(std::int64_t{value} - 1, bit_count_);
  auto at = std::upper_bound(listed_.begin(), listed_.end(), start);
  if (wantSet) {
    if (at - listed_.begin() < numBits) return kNotFound;
    return *(at - numBits);
  }
  std::int64_t wanted = numBits;
  for (std::int64_t from = start;; --at) {
    const std::int64_t prior_set = at != listed_.begin() ? *(at - 1) : 0;
    const std::int64_t gap = from - prior_set;
    if (gap >= wanted) return static_cast<std::int32_t>(from - wanted + 1);
    wanted -= gap;
    if (at == listed_.begin()) return kNotFound;
    from = prior_set - 1;
  }
}

std::int32_t TDataBitmap::SearchForward(std::int32_t value, std::int32_t numBits,
                                        bool wantSet) const {
  if (numBits < 1) return kNotFound;
  const std::int64_t start = std::max<std::int64_t>(value, 0) + 1;  // first position examined
  if (start > bit_count_) return kNotFound;
  if (form_ == TForm::All) {
    const std::int64_t found = start + numBits - 1;
    return wantSet && found <= bit_count_ ? static_cast<std::int32_t>(found) : kNotFound;
  }
  if (form_ == TForm::List) return ListSearchForward(value, numBits, wantSet);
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
  if (form_ == TForm::All) {
    const std::int64_t found = start - numBits + 1;
    return wantSet && found >= 1 ? static_cast<std::int32_t>(found) : kNotFound;
  }
  if (form_ == TForm::List) return ListSearchBackward(value, numBits, wantSet);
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
  if (source.form_ == TForm::All) {
    // Only the bits above the source's count go.
    const std::int32_t count = bit_count_;
    if (source.bit_count_ < count) {
      SetBitCount(source.bit_count_);
      SetBitCount(count);
    }
    return;
  }
  if (form_ == TForm::All) {
    const std::int32_t count = bit_count_;
    Assign(source);
    SetBitCount(count);
    return;
  }
  if (form_ == TForm::List) {
    std::erase_if(listed_, [&source](std::int32_t p) { return !source.BitSet(p); });
    return;
  }
  if (source.form_ == TForm::List) {
    // What both hold is among the source's few positions.
    std::vector<std::int32_t> kept;
    for (const std::int32_t p : source.listed_) {
      if (BitSet(p)) kept.push_back(p);
    }
    listed_ = std::move(kept);
    form_ = TForm::List;
    return;
  }
  const std::int32_t words = WordsInUse();
  const std::int32_t common = std::min(words, source.WordsInUse());
  // Source bits above its BitCount are clear, so whole words may be taken.
  for (std::int32_t i = 0; i < common; ++i) words_[i] &= source.words_[i];
  for (std::int32_t i = common; i < words; ++i) words_[i] = 0;
}

void TDataBitmap::OrBits(const TDataBitmap& source) {
  if (form_ == TForm::All) return;
  if (source.form_ == TForm::List) {
    for (const std::int32_t p : source.listed_) {
      if (p > bit_count_) break;
      SetBit(p);
    }
    return;
  }
  if (source.form_ == TForm::All) {
    const std::int32_t common = std::min(bit_count_, source.bit_count_);
    if (common == 0) return;
    if (common == bit_count_) {
      SetBits();
      return;
    }
    MakeWords();
    for (std::int32_t i = 0; i < common / kWordBits; ++i) words_[i] = ~Word{0};
    if (common % kWordBits != 0) words_[common / kWordBits] |= (Word{1} << (common % kWordBits)) - 1;
    return;
  }
  MakeWords();
  const std::int32_t common = std::min(WordsInUse(), source.WordsInUse());
  for (std::int32_t i = 0; i < common; ++i) words_[i] |= source.words_[i];
  if (common > 0) words_[common - 1] &= UsedMask(common - 1);
}

void TDataBitmap::XorBits(const TDataBitmap& source) {
  if (source.form_ == TForm::List) {
    for (const std::int32_t p : source.listed_) {
      if (p > bit_count_) break;
      if (BitSet(p)) {
        ClearBit(p);
      } else {
        SetBit(p);
      }
    }
    return;
  }
  MakeWords();
  if (source.form_ == TForm::All) {
    const std::int32_t common = std::min(bit_count_, source.bit_count_);
    for (std::int32_t i = 0; i < common / kWordBits; ++i) words_[i] = ~words_[i];
    if (common % kWordBits != 0) words_[common / kWordBits] ^= (Word{1} << (common % kWordBits)) - 1;
    return;
  }
  const std::int32_t common = std::min(WordsInUse(), source.WordsInUse());
  for (std::int32_t i = 0; i < common; ++i) words_[i] ^= source.words_[i];
  if (common > 0) words_[common - 1] &= UsedMask(common - 1);
}

void TDataBitmap::NotBits() {
  if (form_ == TForm::All) {
    ClearBits();
    return;
  }
  MakeWords();
  const std::int32_t words = WordsInUse();
  for (std::int32_t i = 0; i < words; ++i) words_[i] = ~words_[i] & UsedMask(i);
}

void TDataBitmap::ClearBits() {
  form_ = TForm::List;
  listed_.clear();
}

void TDataBitmap::SetBits() {
  form_ = TForm::All;
  listed_.clear();
}

void TDataBitmap::Assign(const TDataBitmap& source) {
  if (&source == this) return;
  form_ = source.form_;
  bit_count_ = source.bit_count_;
  listed_ = source.listed_;
  if (form_ != TForm::Words) return;
  const std::int32_t n = WordsInUse();
  if (words_.size() < static_cast<std::size_t>(n)) words_.resize(n);
  std::copy_n(source.words_.begin(), n, words_.begin());
  std::fill(words_.begin() + n, words_.end(), Word{0});
}

}  // namespace vedrix
