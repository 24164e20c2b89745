// TDataBitmap: a growable set of bits numbered from 1, used for filter
// results, record-lock maps and full-text results. Searches and counts skip
// or take whole words at once (all clear or all set), so sparse and dense
// sets over every record of a table stay fast.
//
// A set is held in one of three forms, each sized by what it holds rather
// than by BitCount where it can be: every bit set (SetBits: nothing
// stored), a short sorted list of the set positions (ClearBits starts one;
// a set of a few records, such as a key lookup's, stays one), or the words
// of every bit (what the list grows into past kMaxListed positions, and
// what the operations without a shortcut for the other forms work on). The
// form is invisible to callers.
//
// Invariant: every bit above BitCount is clear. In the word form this holds
// in the words in use and in every word of the buffer beyond them; the
// list holds only positions 1..BitCount, in rising order, each once. The
// word buffer only grows.
// No locking: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vedrix {

class TDataBitmap {
  using Word = std::uint64_t;
  static constexpr int kWordBits = 64;

 public:
  // The most positions the list form holds.
  static constexpr std::size_t kMaxListed = 128;

  TDataBitmap() = default;
  TDataBitmap(const TDataBitmap&) = delete;
  TDataBitmap& operator=(const TDataBitmap&) = delete;

  std::int32_t BitCount() const { return bit_count_; }
  // Growing exposes clear bits; shrinking clears every bit above `value`.
  // Raises std::invalid_argument for a negative count.
  void SetBitCount(std::int32_t value);

  // False for a position outside 1..BitCount.
  bool BitSet(std::int32_t position) const;
  // REQUIRES 1 <= position <= BitCount; raises std::out_of_range otherwise.
  void SetBit(std::int32_t position);
  void ClearBit(std::int32_t position);

  std::int32_t TotalBitsSet() const;

  // Looks at the positions after `value` in rising order and stops at the
  // `numBits`-th set (clear) bit: stores its position in `value` and answers
  // true. Answers false, `value` unchanged, when there are fewer such bits up
  // to BitCount or `numBits` < 1. A `value` of 0 starts at bit 1.
  bool NextBitsSet(std::int32_t& value, std::int32_t numBits) const;
  bool NextBitSet(std::int32_t& value) const {
    // Iteration hot path: the next set bit lies in the start word. Bits
    // above BitCount are clear, so no edge mask is needed.
    const std::int32_t from = value;
    if (form_ == TForm::Words && from >= 0 && from < bit_count_) {
      const auto index = static_cast<std::uint32_t>(from);  // bit index of position from + 1
      const Word word = words_[index / kWordBits] >> (index % kWordBits);
      if (word != 0) {
        value = from + 1 + __builtin_ctzll(word);
        return true;
      }
    }
    return Found(value, SearchForward(from, 1, true));
  }
  bool NextBitsClear(std::int32_t& value, std::int32_t numBits) const;
  bool NextBitClear(std::int32_t& value) const { return NextBitsClear(value, 1); }

  // The same looking at the positions before `value` in falling order; a
  // `value` of BitCount + 1 starts at the last bit.
  bool PriorBitsSet(std::int32_t& value, std::int32_t numBits) const;
  bool PriorBitSet(std::int32_t& value) const {
    // The same hot path backwards: the prior set bit lies in the start word.
    const std::int32_t from = value;
    if (form_ == TForm::Words && from >= 2 && from <= bit_count_ + 1) {
      const auto index = static_cast<std::uint32_t>(from - 2);  // bit index of position from - 1
      const Word word = words_[index / kWordBits] << (kWordBits - 1 - index % kWordBits);
      if (word != 0) {
        value = from - 1 - __builtin_clzll(word);
        return true;
      }
    }
    return Found(value, SearchBackward(from, 1, true));
  }
  bool PriorBitsClear(std::int32_t& value, std::int32_t numBits) const;
  bool PriorBitClear(std::int32_t& value) const { return PriorBitsClear(value, 1); }

  // Bit by bit over 1..BitCount. A source with fewer bits counts as clear
  // beyond its BitCount; its bits above this BitCount are ignored.
  void AndBits(const TDataBitmap& source);
  void OrBits(const TDataBitmap& source);
  void XorBits(const TDataBitmap& source);
  // Inverts bits 1..BitCount.
  void NotBits();
  void ClearBits();
  void SetBits();
  // Takes the source's BitCount and bits.
  void Assign(const TDataBitmap& source);

 private:
  std::int32_t WordsInUse() const {
    return static_cast<std::int32_t>((std::int64_t{bit_count_} + kWordBits - 1) / kWordBits);
  }
  // Mask of the bits in use of word `index` (all ones except in the last).
  Word UsedMask(std::int32_t index) const;
  void CheckPosition(std::int32_t position) const;
  // The position found from `value` on, or kNotFound.
  static constexpr std::int32_t kNotFound = -1;
  std::int32_t SearchForward(std::int32_t value, std::int32_t numBits, bool wantSet) const;
  std::int32_t SearchBackward(std::int32_t value, std::int32_t numBits, bool wantSet) const;
  static bool Found(std::int32_t& value, std::int32_t position) {
    if (position == kNotFound) return false;
    value = position;
    return true;
  }

  // The three forms (see the class comment).
  enum class TForm : std::uint8_t { Words, List, All };
  // Turns the list or every-bit form into words.
  void MakeWords();
  std::int32_t ListSearchForward(std::int32_t value, std::int32_t numBits, bool wantSet) const;
  std::int32_t ListSearchBackward(std::int32_t value, std::int32_t numBits, bool wantSet) const;

  // Word form: the buffer, words beyond WordsInUse() zero. The other forms
  // leave its content undefined.
  std::vector<Word> words_;
  std::vector<std::int32_t> listed_;  // list form: the set positions, rising
  TForm form_ = TForm::List;
  std::int32_t bit_count_ = 0;  // number of bits (BitCount)
};

}  // namespace vedrix
