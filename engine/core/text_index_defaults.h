#pragma once

// The default word rules of a text index.

#include "engine/lib/text/locale_string_list.h"
#include "platform/string_utils.h"

namespace vedrix {

// The 22 default stop words (StopWordsList is cleared first and keeps its
// locale), the space and include characters.
void DefaultTextIndexParams(TLocaleStringList& StopWordsList, TCharSet& TextSpaceChars,
                            TCharSet& TextIncludeChars);
// Codes 1..32 and the word-break characters * + , - . / : ; < = > \ `.
TCharSet DefaultTextIndexSpaceChars();
// 0..9, A..Z, _, a..z and the codes 128..254.
TCharSet DefaultTextIndexIncludeChars();

}  // namespace vedrix
