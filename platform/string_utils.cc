// The engine's shared 8-bit text routines (see string_utils.h).
#include "platform/string_utils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vedrix {

namespace {

// Copies Source into Destination as far as Capacity allows and terminates it;
// returns Source's length.
std::size_t CopyOut(std::string_view Source, char* Destination, std::size_t Capacity) {
  if (Capacity > 0) {
    // One byte is kept for the terminator. "hello" with Capacity 4 gives "hel" and returns 5, so a
    // result of Capacity or more tells the caller that the text was cut.
    const std::size_t n = Source.size() < Capacity - 1 ? Source.size() : Capacity - 1;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(Destination, Source.data(), n);
    Destination[n] = '\0';
  }
  return Source.size();
}

std::string_view Terminated(const char* Text) {
  return Text == nullptr ? std::string_view() : std::string_view(Text);
}

}  // namespace

// --- Texts ------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view Text) {
  // Control characters count as blanks along with the space. The result is a view into Text's
  // storage, so it must not outlive it.
  std::size_t first = 0;
  std::size_t last = Text.size();
  while (first < last && static_cast<unsigned char>(Text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(Text[last - 1]) <= ' ') --last;
  return Text.substr(first, last - first);
}

std::string PadLeft(std::string_view Text, std::int32_t Length, char Fill) {
  // A text already long enough comes back whole, never cut. The sign is tested before the cast,
  // which would turn a negative Length into a huge one. "7" padded to 3 with '0' gives "007".
  if (Length <= 0 || Text.size() >= static_cast<std::size_t>(Length)) return std::string(Text);
  std::string result(static_cast<std::size_t>(Length) - Text.size(), Fill);
  result.append(Text);
  return result;
}

std::string PadRight(std::string_view Text, std::int32_t Length, char Fill) {
  std::string result(Text);
  if (Length > 0 && result.size() < static_cast<std::size_t>(Length)) {
    result.append(static_cast<std::size_t>(Length) - result.size(), Fill);
  }
  return result;
}

std::string RepeatText(std::string_view Text, std::int32_t Count) {
  std::string result;
  if (Count <= 0) return result;
  result.reserve(Text.size() * static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) result.append(Text);
  return result;
}

std::string LeftText(std::string_view Text, std::int32_t Count) {
  if (Count <= 0) return {};
  return std::string(Text.substr(0, static_cast<std::size_t>(Count)));
}

std::string RightText(std::string_view Text, std::int32_t Count) {
  if (Count <= 0) return {};
  const auto n = static_cast<std::size_t>(Count);
  // Without this test the subtraction below would wrap around for a Count beyond the text's
  // length.
  if (n >= Text.size()) return std::string(Text);
  return std::string(Text.substr(Text.size() - n));
}

std::string CopyText(std::string_view Text, std::int32_t Start, std::int32_t Count) {
  // Positions count from 1. A smaller Start is moved to 1 without shortening Count, so Start -2
  // with Count 3 yields the first three characters. A Count past the end is cut by substr.
  if (Start < 1) Start = 1;
  if (Count <= 0 || static_cast<std::size_t>(Start) > Text.size()) return {};
  return std::string(Text.substr(static_cast<std::size_t>(Start) - 1, static_cast<std::size_t>(Count)));
}

// The result counts from 1, which leaves 0 to mean "not found": "b" in "abc" gives 2. An empty Sub
// is never found.
std::int32_t TextPos(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const std::size_t at = Text.find(Sub);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

std::int32_t LastTextPos(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const std::size_t at = Text.rfind(Sub);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

// Text is both source and remainder: "a,b" split at "," leaves "a" in Part and "b" in Text.
// Without a delimiter in it, the whole text becomes the part.
void SplitFirst(std::string& Text, std::string_view Delimiter, std::string& Part) {
  const std::size_t at = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
  if (at == std::string::npos) {
    Part = std::move(Text);
    // A moved-from string has unspecified contents; SplitToStrings relies on an empty rest to end
    // its loop.
    Text.clear();
    return;
  }
  Part = Text.substr(0, at);
  Text.erase(0, at + Delimiter.size());
}

void SplitToStrings(std::string_view Text, std::string_view Delimiter,
                    std::vector<std::string>& List) {
  // Text must not view an element of List, because List is cleared before Text is copied.
  List.clear();
  std::string rest(Text);
  std::string part;
  // Empty parts between delimiters are kept, but a delimiter at the end adds none: "a,,b" gives
  // "a", "" and "b", while "a," gives only "a".
  while (!rest.empty()) {
    SplitFirst(rest, Delimiter, part);
    List.push_back(part);
  }
}

std::string CharSetToText(const TCharSet& Set) {
  std::string result;
  // Character 0 is left out even when it is in the set. The others come in ascending order, so a
  // text taken through TextToCharSet and back loses its order and duplicates.
  for (int c = 1; c < 256; ++c) {
    if (Set.test(static_cast<std::size_t>(c))) result.push_back(static_cast<char>(c));
  }
  return result;
}

TCharSet TextToCharSet(std::string_view Text) {
  TCharSet result;
  // Where char is signed, the cast keeps characters from 128 up from becoming negative and then
  // huge as an index.
  for (char c : Text) result.set(static_cast<unsigned char>(c));
  return result;
}

bool FlagIsSet(std::uint32_t Flags, std::int32_t N) {
  // The mask keeps the shift below 32, beyond which it is undefined. Bit numbers therefore wrap:
  // 33 reads bit 1 and -1 reads bit 31. SetFlag numbers bits the same way.
  return ((Flags >> (static_cast<std::uint32_t>(N) & 31u)) & 1u) != 0;
}

void SetFlag(std::uint32_t& Flags, std::int32_t N, bool Value) {
  const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(N) & 31u);
  Flags = Value ? (Flags | bit) : (Flags & ~bit);
}

std::string RemoveLineBreaks(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  for (char c : Text) {
    if (c != '\r' && c != '\n') result.push_back(c);
  }
  return result;
}

std::string UndoubleQuotes(char QuoteChar, std::string_view Text) {
  // With a quote character given, only that one collapses; any other QuoteChar makes both kinds
  // collapse, each only with its own kind.
  auto collapses = [QuoteChar](char c) {
    if (QuoteChar == '"' || QuoteChar == '\'') return c == QuoteChar;
    return c == '"' || c == '\'';
  };
  // Walk from the end; a pair of equal quote characters leaves one of them.
  std::string reversed;
  reversed.reserve(Text.size());
  std::size_t i = Text.size();
  while (i > 0) {
    const char c = Text[i - 1];
    reversed.push_back(c);
    // A pair is used up at once, so a run of four quotes leaves two, and a run of three also
    // leaves two: one for the pair, one for the single. Testing i first keeps the look back inside
    // the text.
    if (i >= 2 && collapses(c) && Text[i - 2] == c) {
      i -= 2;
    } else {
      i -= 1;
    }
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::int32_t IncrementID(std::int32_t Value) {
  // The largest value goes on to 1, which avoids signed overflow and skips 0 and the negative
  // numbers.
  return Value == std::numeric_limits<std::int32_t>::max() ? 1 : Value + 1;
}

void ClearBytes(void* Buffer, std::int32_t Count) {
  if (Count > 0) std::memset(Buffer, 0, static_cast<std::size_t>(Count));
}

// --- Zero-terminated operations ---------------------------------------------

char* TrimCharLeft(char* Text, char Char) {
  // A '\0' to trim would match the terminator itself and carry the scan below past the end of the
  // text.
  if (Text == nullptr || Char == '\0') return Text;
  std::size_t skip = 0;
  while (Text[skip] == Char) ++skip;
  // The regions overlap, hence memmove; the extra byte carries the terminator along.
  if (skip > 0) std::memmove(Text, Text + skip, std::strlen(Text + skip) + 1);
  return Text;
}

char* TrimCharRight(char* Text, char Char) {
  if (Text == nullptr || Char == '\0') return Text;
  std::size_t n = std::strlen(Text);
  while (n > 0 && Text[n - 1] == Char) --n;
  Text[n] = '\0';
  return Text;
}

char* TrimChar(char* Text, char Char) {
  // Trimming the right end first leaves fewer bytes for the left trim to move.
  return TrimCharLeft(TrimCharRight(Text, Char), Char);
}

std::size_t LeftChars(const char* Text, std::int32_t Count, char* Destination,
                      std::size_t Capacity) {
  const std::string_view text = Terminated(Text);
  if (Count <= 0) return CopyOut({}, Destination, Capacity);
  return CopyOut(text.substr(0, static_cast<std::size_t>(Count)), Destination, Capacity);
}

std::size_t RightChars(const char* Text, std::int32_t Count, char* Destination,
                       std::size_t Capacity) {
  const std::string_view text = Terminated(Text);
  if (Count <= 0) return CopyOut({}, Destination, Capacity);
  const auto n = static_cast<std::size_t>(Count);
  return CopyOut(n >= text.size() ? text : text.substr(text.size() - n), Destination, Capacity);
}

std::size_t RepeatChars(const char* Text, std::int32_t Count, char* Destination,
                        std::size_t Capacity) {
  const std::string_view text = Terminated(Text);
  if (Count <= 0) return CopyOut({}, Destination, Capacity);
  const std::size_t total = text.size() * static_cast<std::size_t>(Count);
  std::size_t written = 0;
  if (Capacity > 0) {
    // An empty text repeats to nothing however large Count is.
    for (std::int32_t i = 0; i < Count && written < Capacity - 1 && !text.empty(); ++i) {
      // The last copy may be partial: "abc" three times with Capacity 6 writes "abc" and then
      // "ab", yet returns 9.
      const std::size_t n = std::min(text.size(), Capacity - 1 - written);
      std::memcpy(Destination + written, text.data(), n);
      written += n;
    }
    Destination[written] = '\0';
  }
  return total;
}

std::int32_t CharsPos(const char* Sub, const char* Text) {
  return TextPos(Terminated(Sub), Terminated(Text));
}

std::int32_t CountOccurrences(const char* Sub, const char* Text) {
  const std::string_view sub = Terminated(Sub);
  const std::string_view text = Terminated(Text);
  if (sub.empty()) return 0;
  std::int32_t count = 0;
  // The search resumes behind each match, so overlapping ones are not counted: "aa" occurs once in
  // "aaa".
  for (std::size_t at = text.find(sub); at != std::string_view::npos;
       at = text.find(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

std::int64_t ReplacedLength(const char* Old, const char* New, const char* Text) {
  const auto text_length = static_cast<std::int64_t>(Terminated(Text).size());
  // Signed, because the text may shrink: removing "-" from "a-b-c" gives 5 + 2 * -1 = 3. Matches
  // are found as in ReplaceAllChars, so both give the same length; the terminator needs one byte
  // more.
  const auto delta = static_cast<std::int64_t>(Terminated(New).size()) -
                     static_cast<std::int64_t>(Terminated(Old).size());
  return text_length + CountOccurrences(Old, Text) * delta;
}

// Destination must not overlap any of the inputs, which are still being read while it is written.
std::size_t ReplaceAllChars(const char* Old, const char* New, const char* Text,
                            char* Destination, std::size_t Capacity) {
  const std::string_view old_text = Terminated(Old);
  const std::string_view new_text = Terminated(New);
  const std::string_view text = Terminated(Text);
  if (old_text.empty() || old_text == new_text) return CopyOut(text, Destination, Capacity);
  // Writes straight into Destination; `total` keeps counting past its end.
  std::size_t total = 0;
  auto put = [&](std::string_view piece) {
    // The comparison also protects the subtraction below, since total may already lie beyond
    // Capacity.
    if (Capacity > 0 && total < Capacity - 1) {
      const std::size_t n = std::min(piece.size(), Capacity - 1 - total);
      std::memcpy(Destination + total, piece.data(), n);
    }
    total += piece.size();
  };
  std::size_t from = 0;
  for (std::size_t at = text.find(old_text); at != std::string_view::npos;
       at = text.find(old_text, from)) {
    put(text.substr(from, at - from));
    put(new_text);
    // The search goes on in the source text, so an Old contained in New is not replaced again.
    from = at + old_text.size();
  }
  put(text.substr(from));
  if (Capacity > 0) Destination[std::min(total, Capacity - 1)] = '\0';
  return total;
}

// --- Character classes ------------------------------------------------------

bool IsIdentStartChar(char C) {
  const auto c = static_cast<unsigned char>(C);
  // Bytes 128 to 254 count as letters whatever their code page; 255 does not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

bool IsIdentChar(char C) { return IsIdentStartChar(C) || IsDigitChar(C); }

bool IsIdentExtraChar(char C) { return C == '!' || C == '$' || C == '@'; }

bool IsWordBreakChar(char C) {
  switch (C) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':':
    case ';': case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace vedrix
