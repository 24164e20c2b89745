// The engine's shared 8-bit text routines: padding, slicing and searching of
// texts, splitting, character sets and flag words, quote handling, the
// zero-terminated operations behind the SQL string functions and the
// character classes of identifiers and of the full-text index.
//
// Texts are Windows-1252 bytes; positions are 1-based and 0 means "absent".
// The zero-terminated operations read their input up to its zero byte and
// write into a caller-supplied buffer of a stated capacity: they never write
// past it, always terminate it (capacity > 0) and return the full length of
// the result, so a caller sees a cut result by comparing that length with the
// capacity.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

// A set of byte values, one bit per byte 0..255.
using TCharSet = std::bitset<256>;

// --- Texts ------------------------------------------------------------------

// Text without the blanks and control characters (bytes 0 to 32) at both
// ends.
std::string_view TrimBlanks(std::string_view Text);

// Text extended on the left (right) with Fill up to Length characters; a text
// of Length characters or more is returned unchanged.
std::string PadLeft(std::string_view Text, std::int32_t Length, char Fill);
std::string PadRight(std::string_view Text, std::int32_t Length, char Fill);

// Text repeated Count times; empty for Count <= 0.
std::string RepeatText(std::string_view Text, std::int32_t Count);

// The first Count characters (the whole text when shorter; empty for Count <= 0).
std::string LeftText(std::string_view Text, std::int32_t Count);
// The last Count characters (the whole text when shorter; empty for Count <= 0).
std::string RightText(std::string_view Text, std::int32_t Count);
// Count characters from the 1-based Start; a Start below 1 counts from 1, a
// Start past the end or a Count <= 0 gives the empty text.
std::string CopyText(std::string_view Text, std::int32_t Start, std::int32_t Count);

// 1-based position of the first (last) occurrence of Sub in Text; 0 when Sub
// does not occur or is empty.
std::int32_t TextPos(std::string_view Sub, std::string_view Text);
std::int32_t LastTextPos(std::string_view Sub, std::string_view Text);

// Part := the text before the first Delimiter, Text := the rest after it.
// Without a Delimiter in Text (or with an empty Delimiter) Part := Text and
// Text := empty.
void SplitFirst(std::string& Text, std::string_view Delimiter, std::string& Part);

// Clears List and appends the parts SplitFirst takes off Text until the text
// is empty: a trailing delimiter adds no empty last part, a leading one adds an
// empty first part.
void SplitToStrings(std::string_view Text, std::string_view Delimiter,
                    std::vector<std::string>& List);

// The members 1..255 of Set in code order (byte 0 is never listed).
std::string CharSetToText(const TCharSet& Set);
// The set of the bytes of Text.
TCharSet TextToCharSet(std::string_view Text);

// Bit N (taken modulo 32) of a 32-bit flag word.
bool FlagIsSet(std::uint32_t Flags, std::int32_t N);
void SetFlag(std::uint32_t& Flags, std::int32_t N, bool Value);

// Text without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view Text);

// Doubled quote characters collapsed to one, pairs taken from the end of the
// text. QuoteChar '"' collapses pairs of double quotes, '\'' pairs of single
// quotes, any other QuoteChar both kinds (a pair is always two equal quotes).
std::string UndoubleQuotes(char QuoteChar, std::string_view Text);

// Value + 1, wrapping to 1 after the largest 32-bit integer.
std::int32_t IncrementID(std::int32_t Value);

// Zero-fills Count bytes of Buffer (nothing for Count <= 0).
void ClearBytes(void* Buffer, std::int32_t Count);

// Destination emptied and made a copy of Source's items, with at least
// Source's capacity.
template <typename T>
void CopyListItems(const std::vector<T>& Source, std::vector<T>& Destination) {
  Destination.clear();
  Destination.reserve(Source.capacity());
  Destination.assign(Source.begin(), Source.end());
}

// --- Zero-terminated operations ---------------------------------------------
// Text arguments end at their zero byte. Destination receives at most
// Capacity - 1 characters and a zero byte; the return value is the length of
// the whole result. Destination must not overlap the inputs.

// Leading (TrimCharLeft), trailing (TrimCharRight) or both (TrimChar)
// occurrences of Char removed in place; returns Text. A zero Char removes
// nothing.
char* TrimCharLeft(char* Text, char Char);
char* TrimCharRight(char* Text, char Char);
char* TrimChar(char* Text, char Char);

// The first Count characters of Text (none for Count <= 0).
std::size_t LeftChars(const char* Text, std::int32_t Count, char* Destination,
                      std::size_t Capacity);
// The last Count characters of Text; the whole text when it is shorter.
std::size_t RightChars(const char* Text, std::int32_t Count, char* Destination,
                       std::size_t Capacity);
// Text Count times (empty for Count <= 0).
std::size_t RepeatChars(const char* Text, std::int32_t Count, char* Destination,
                        std::size_t Capacity);

// 1-based position of Sub in Text, 0 when absent or when Sub is empty. The
// engine's texts are single-byte, so every byte is one character.
std::int32_t CharsPos(const char* Sub, const char* Text);
// Number of non-overlapping occurrences of Sub in Text, left to right (0 for
// an empty Sub).
std::int32_t CountOccurrences(const char* Sub, const char* Text);
// Length of Text after every Old is replaced by New.
std::int64_t ReplacedLength(const char* Old, const char* New, const char* Text);
// Text with every non-overlapping Old, left to right, replaced by New; Text
// unchanged when Old is empty or equals New.
std::size_t ReplaceAllChars(const char* Old, const char* New, const char* Text,
                            char* Destination, std::size_t Capacity);

// --- Character classes ------------------------------------------------------

// A-Z, a-z, '_' and the bytes 128..254 (not 255).
bool IsIdentStartChar(char C);
// 0-9.
bool IsDigitChar(char C);
// An identifier start character or a digit.
bool IsIdentChar(char C);
// '!', '$' and '@', allowed inside identifiers after the first character.
bool IsIdentExtraChar(char C);
// The characters that break words in the full-text index:
// * + , - . / : ; < = > \ and `.
bool IsWordBreakChar(char C);

}  // namespace vedrix
