// The table structures the maintenance, exchange and index requests carry,
// as items of the message descriptions (wire_fields.h): field and index
// definitions, the index slots of a create or alter, the word rules of the
// full-text index, a table's header values and a single-byte character.
// Each reads what it writes and checks the counts that drive allocation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/data_table.h"
#include "engine/core/index_file.h"
#include "engine/cursor/table_definitions.h"
#include "engine/server/wire/wire_fields.h"
#include "platform/string_utils.h"

namespace vedrix {

// The highest secondary slot: slots 0..30 hold keys, 31 the full-text index.
inline constexpr std::uint8_t kMaxIndexCount = kTextIndexSlot - 1;
// The most stop words one rule set may carry.
inline constexpr std::int32_t kMaxStopWords = 65535;

// A definition as one item of its encoded length (768 bytes); two compare
// equal when they encode alike.
template <typename T>
struct TEncodedItem {
  T Value{};

  bool operator==(const TEncodedItem& other) const { return Encoded(Value) == Encoded(other.Value); }
  static std::array<std::uint8_t, T::kEncodedLength> Encoded(const T& value) {
    std::array<std::uint8_t, T::kEncodedLength> bytes{};
    value.EncodeTo(bytes.data());
    return bytes;
  }
  void WireEncode(TMessageWriter& writer) const {
    const auto bytes = Encoded(Value);
    writer.Pack(bytes.data(), bytes.size());
  }
  void WireDecode(TMessageReader& reader) {
    std::array<std::uint8_t, T::kEncodedLength> bytes{};
    if (static_cast<std::size_t>(reader.Unpack(bytes.data(), bytes.size())) != bytes.size()) {
      RaiseFramingError("definition");
    }
    Value = T{};
    Value.DecodeFrom(bytes.data());
  }
};
using TIndexDefinitionItem = TEncodedItem<TIndexDefinition>;

// A Word count (at most kMaxFieldCount, and no more than the message can
// still hold) and that many field definitions.
struct TFieldDefinitionList {
  std::vector<TFieldDefinition> Items;
  bool operator==(const TFieldDefinitionList& other) const;
  void WireEncode(TMessageWriter& writer) const;
  void WireDecode(TMessageReader& reader);
};

// The Byte index count, slots 0..count (at most up to slot 30), then slot
// 31. The count travels as the caller gave it: the engine's definition
// check refuses one above the limit, not the reader.
struct TIndexSlotList {
  std::uint8_t Count = 0;
  TIndexSlots Slots{};
  bool operator==(const TIndexSlotList& other) const;
  void WireEncode(TMessageWriter& writer) const;
  void WireDecode(TMessageReader& reader);
};

// The word rules of a full-text index: an Int32 stop-word count (-1: the
// engine's default list, no words follow) and the words, then the space
// and the include characters as text.
struct TTextIndexRules {
  std::optional<std::vector<std::string>> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool operator==(const TTextIndexRules&) const = default;
  void WireEncode(TMessageWriter& writer) const;
  void WireDecode(TMessageReader& reader);
};

// A character as 16 bits; the engine's texts are single-byte, so a value
// above 255 is refused.
struct TWireCharacter {
  char Value = 0;
  bool operator==(const TWireCharacter&) const = default;
  void WireEncode(TMessageWriter& writer) const {
    writer.PackWord(static_cast<std::uint16_t>(static_cast<unsigned char>(Value)));
  }
  void WireDecode(TMessageReader& reader) {
    const std::uint16_t value = reader.UnpackWord();
    if (value > 0xFF) RaiseFramingError("character");
    Value = static_cast<char>(value);
  }
};

// A table's header values and word rules, as create and alter send them.
struct TTableParamItems {
  std::int32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  std::int32_t IndexPageSize = 0;
  std::int32_t BlobBlockSize = 0;
  std::int32_t LastAutoIncID = 0;
  TTextIndexRules TextIndex;
  bool operator==(const TTableParamItems&) const = default;
  static constexpr auto kFields =
      std::tuple{&TTableParamItems::LocaleID,      &TTableParamItems::UserMajorVersion,
                 &TTableParamItems::UserMinorVersion, &TTableParamItems::Encrypted,
                 &TTableParamItems::Password,      &TTableParamItems::Description,
                 &TTableParamItems::IndexPageSize, &TTableParamItems::BlobBlockSize,
                 &TTableParamItems::LastAutoIncID, &TTableParamItems::TextIndex};

  static TTableParamItems Of(const TTableParams& params);
  TTableParams ToParams() const;
};

}  // namespace vedrix
