// Upper- and lower-casing of Windows-1252 text under a table's locale.
//
// Every mapping is one byte to one byte, so a text never changes its length
// ("ß" stays "ß"). Locale 0 uses a fixed Windows-1252 table; every other
// locale maps each character by its simple Unicode case mapping, and a
// character whose mapping has no Windows-1252 byte stays as it is ("µ"
// stays "µ"). The tables are built once and then read without a lock.
//
// An ID other than 0 that is not in the locale table raises 15878.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ansi_text.h"  // TCaseTable and the locale 0 tables

namespace vedrix {

const TCaseTable& GetLocaleUpperTable(std::int32_t LocaleID);
const TCaseTable& GetLocaleLowerTable(std::int32_t LocaleID);

// Cases a zero-terminated text in place; bytes after its zero byte are left
// alone.
void LocaleUpperCase(std::int32_t LocaleID, char* Text);
void LocaleLowerCase(std::int32_t LocaleID, char* Text);

// Cases a text in place up to its first zero byte (or its end).
void LocaleUpperCase(std::int32_t LocaleID, std::string& Text);
void LocaleLowerCase(std::int32_t LocaleID, std::string& Text);

}  // namespace vedrix
