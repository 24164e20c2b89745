#pragma once

// The narrow face of the engine that tables, cursors and statements call
// through their session: the settings in force, the log, the locale list,
// the compression hooks and the text-index word hooks. `TDataEngine` is the
// one implementation; code below the engine depends on this face so that a
// change to the engine class does not recompile the storage and cursor code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/core/engine_settings.h"
#include "platform/string_utils.h"

namespace vedrix {

class TLocaleList;
class TLocaleStringList;

class TEngineServices {
 public:
  virtual TEngineSettingsPtr Settings() const = 0;
  virtual void Log(const std::string& Text) = 0;
  virtual TLocaleList& LocaleList() = 0;

  // Compression through the hooks (zlib without them): failures raise
  // 15001 and 15002; MaxOutBytes bounds the inflated size.
  virtual std::vector<std::uint8_t> Compress(const void* InBuffer, std::size_t InBytes,
                                             std::int32_t Level) = 0;
  virtual std::vector<std::uint8_t> Decompress(
      const void* InBuffer, std::size_t InBytes,
      std::size_t MaxOutBytes = kDefaultMaxDecompressBytes) = 0;

  // The text a field value is split from, and the word list of a text (see
  // TDataEngine for the rules).
  virtual bool TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                               std::string_view InText, std::string& OutText) = 0;
  virtual void BuildWordList(const std::string& TableName, const std::string& FieldName,
                             std::string_view WordBuffer, TLocaleStringList& WordList,
                             const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                             bool Occurrences, bool PartialWords) = 0;

 protected:
  ~TEngineServices() = default;
};

}  // namespace vedrix
