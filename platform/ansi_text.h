// Windows-1252 text at the operating-system boundary: conversion of the
// engine's 8-bit names to and from the UTF-8 the Linux file system uses, and
// the fixed Windows-1252 upper-case folding used to compare file names.
//
// The conversions are exact inverses for every byte: the five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
// C1 control characters of the same number.
#pragma once

#include <string>
#include <string_view>

namespace vedrix {

// UTF-8 form of Windows-1252 text.
std::string AnsiToUtf8(std::string_view text);

// Windows-1252 form of UTF-8 text. Returns false (and leaves `out`
// unspecified) when `text` is not valid UTF-8 or holds a character that
// Windows-1252 cannot represent.
bool Utf8ToAnsi(std::string_view text, std::string& out);

// Upper-case form of one Windows-1252 character: a-z, the accented small
// letters 0xE0-0xFE (except 0xF7) and 0x9A, 0x9C, 0x9E, 0xFF map to their
// capitals; every other byte (0xDF and 0xB5 included) stays as it is.
char AnsiUpperChar(char c);

// Case-insensitive equality and ordering of Windows-1252 texts under
// AnsiUpperChar.
bool AnsiSameText(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);

}  // namespace vedrix
