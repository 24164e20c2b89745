// The structures of the table maintenance, exchange and index requests on
// the wire, in both directions: field and index definitions, the word rules
// of the full-text index, and the checks of the counts that drive their
// allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/cursor/table_definitions.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"
#include "platform/string_utils.h"

namespace vedrix {

// The highest secondary slot: slots 0..30 hold keys, 31 the full-text index.
inline constexpr std::uint8_t kMaxIndexCount = kTextIndexSlot - 1;
// The most stop words one rule set may carry.
inline constexpr std::int32_t kMaxStopWords = 65535;

// ---- structures on the wire (both directions)

void PackFieldDefinition(TMessageWriter& writer, const TFieldDefinition& definition);
void PackIndexDefinition(TMessageWriter& writer, const TIndexDefinition& definition);
// Word count and the definitions.
void PackFieldDefinitions(TMessageWriter& writer, const std::vector<const TFieldDefinition*>& definitions);
// Byte index count, slots 0..count, then slot 31.
void PackIndexSlots(TMessageWriter& writer, std::uint8_t index_count, const TIndexSlots& indexes);
// Int32 stop-word count (-1: the engine's default list), the words, the
// space and the include characters as text.
void PackTextIndexParams(TMessageWriter& writer, const std::optional<std::vector<std::string>>& stop_words,
                         const TCharSet& space_chars, const TCharSet& include_chars);

// One 768-byte definition item; a broken item raises the framing error.
TFieldDefinition UnpackFieldDefinition(TMessageReader& reader);
TIndexDefinition UnpackIndexDefinition(TMessageReader& reader);
// The Word count (at most kMaxFieldCount, and no more than the message can
// still hold) and that many definitions.
std::vector<TFieldDefinition> UnpackFieldDefinitions(TMessageReader& reader);
// The Byte index count, slots 0..count (at most up to slot 30) and slot 31
// into `indexes`; returns the count as sent, which the engine's definition
// check refuses when it is above the limit.
std::uint8_t UnpackIndexSlots(TMessageReader& reader, TIndexSlots& indexes);
struct TTextIndexRules {
  std::optional<std::vector<std::string>> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};
TTextIndexRules UnpackTextIndexParams(TMessageReader& reader);

}  // namespace vedrix
