// What the table maintenance, exchange and index handlers share with each
// other and with their client half: the items of structures (field and
// index definitions, the word rules of the full-text index), the checks of
// the counts that drive their allocation, and the reports a long operation
// sends to the client while its request stays open.
//
// Reports. A cursor's progress, stepped progress and log hooks become the
// server-to-client callbacks 2, 4 and 5 (sent, not waited for); its
// data-lost hook becomes callback 6, which waits for the client's Continue
// and StopAsking (no answer: stop). The guard installs only what the client
// asked for and removes every hook again when the request ends.
//
// Thread-compatible: a request's reports run on the thread serving it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/cursor/table_definitions.h"
#include "engine/server/client_callbacks.h"
#include "engine/server/handler_context.h"
#include "engine/server/wire_reader.h"
#include "engine/server/wire_writer.h"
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

// ---- reports of a long operation

class TClientReports {
 public:
  struct TWanted {
    bool Progress = false;
    bool SteppedProgress = false;
    bool Log = false;
    bool DataLost = false;
  };
  // Installs the wanted hooks on `cursor` (every other report hook is
  // cleared) with the request's connection as their client data.
  TClientReports(THandlerContext& context, TDataCursor& cursor, TWanted wanted);
  ~TClientReports();
  TClientReports(const TClientReports&) = delete;
  TClientReports& operator=(const TClientReports&) = delete;

 private:
  TDataCursor& cursor_;
};

// ---- names

// Raises 11288 unless `name` is a file name inside the folder of
// `directory` that names none of the engine's table files (data, index or
// BLOB extension) or its lock file; returns the full name to open.
std::string ConfineExchangeFile(const THandlerContext& context, const TDataDirectory& directory,
                                const std::string& name);

}  // namespace vedrix
