// Table structures on the wire.
#include "engine/server/wire/table_messages.h"

#include <array>

#include "engine/lib/engine_base.h"
#include "engine/server/wire/wire_format.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

template <typename Encodable>
void PackEncodedItem(TMessageWriter& writer, const Encodable& value) {
  std::array<std::uint8_t, Encodable::kEncodedLength> bytes{};
  value.EncodeTo(bytes.data());
  writer.Pack(bytes.data(), bytes.size());
}

template <typename Encodable>
Encodable UnpackEncodedItem(TMessageReader& reader) {
  std::array<std::uint8_t, Encodable::kEncodedLength> bytes{};
  if (static_cast<std::size_t>(reader.Unpack(bytes.data(), bytes.size())) != bytes.size()) {
    RaiseFramingError("definition");
  }
  Encodable value;
  value.DecodeFrom(bytes.data());
  return value;
}

}  // namespace

void PackFieldDefinition(TMessageWriter& writer, const TFieldDefinition& definition) {
  PackEncodedItem(writer, definition);
}

void PackIndexDefinition(TMessageWriter& writer, const TIndexDefinition& definition) {
  PackEncodedItem(writer, definition);
}

void PackFieldDefinitions(TMessageWriter& writer, const std::vector<const TFieldDefinition*>& definitions) {
  writer.PackWord(static_cast<std::uint16_t>(definitions.size()));
  for (const TFieldDefinition* definition : definitions) PackFieldDefinition(writer, *definition);
}

void PackIndexSlots(TMessageWriter& writer, std::uint8_t index_count, const TIndexSlots& indexes) {
  writer.PackByte(index_count);
  for (std::size_t slot = 0; slot <= index_count && slot < kTextIndexSlot; ++slot) {
    PackIndexDefinition(writer, indexes[slot]);
  }
  PackIndexDefinition(writer, indexes[kTextIndexSlot]);
}

void PackTextIndexParams(TMessageWriter& writer, const std::optional<std::vector<std::string>>& stop_words,
                         const TCharSet& space_chars, const TCharSet& include_chars) {
  if (stop_words.has_value()) {
    writer.PackInt32(static_cast<std::int32_t>(stop_words->size()));
    for (const std::string& word : *stop_words) writer.PackString(word);
  } else {
    writer.PackInt32(-1);
  }
  writer.PackString(CharSetToText(space_chars));
  writer.PackString(CharSetToText(include_chars));
}

TFieldDefinition UnpackFieldDefinition(TMessageReader& reader) { return UnpackEncodedItem<TFieldDefinition>(reader); }

TIndexDefinition UnpackIndexDefinition(TMessageReader& reader) { return UnpackEncodedItem<TIndexDefinition>(reader); }

std::vector<TFieldDefinition> UnpackFieldDefinitions(TMessageReader& reader) {
  const std::uint16_t count = reader.UnpackWord();
  // Every definition is an item of 768 bytes: a count the message cannot
  // hold is refused before anything is allocated.
  if (count > kMaxFieldCount ||
      static_cast<std::size_t>(count) * TFieldDefinition::kEncodedLength > reader.RemainingReplySize()) {
    RaiseFramingError("field count");
  }
  std::vector<TFieldDefinition> definitions;
  definitions.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) definitions.push_back(UnpackFieldDefinition(reader));
  return definitions;
}

std::uint8_t UnpackIndexSlots(TMessageReader& reader, TIndexSlots& indexes) {
  // The count is the caller's, passed on for the engine to judge (a count
  // above the limit is its error, not a broken message); the slots read are
  // those PackIndexSlots writes.
  const std::uint8_t count = reader.UnpackByte();
  for (std::size_t slot = 0; slot <= count && slot < kTextIndexSlot; ++slot) {
    indexes[slot] = UnpackIndexDefinition(reader);
  }
  indexes[kTextIndexSlot] = UnpackIndexDefinition(reader);
  return count;
}

TTextIndexRules UnpackTextIndexParams(TMessageReader& reader) {
  TTextIndexRules rules;
  const std::int32_t count = reader.UnpackInt32();
  if (count != -1) {
    // A word is at least its length item.
    if (count < 0 || count > kMaxStopWords || static_cast<std::size_t>(count) > reader.RemainingReplySize() / 4) {
      RaiseFramingError("stop-word count");
    }
    rules.StopWords.emplace(static_cast<std::size_t>(count));
    for (std::string& word : *rules.StopWords) reader.UnpackString(word);
  }
  std::string text;
  reader.UnpackString(text);
  rules.SpaceChars = TextToCharSet(text);
  reader.UnpackString(text);
  rules.IncludeChars = TextToCharSet(text);
  return rules;
}

}  // namespace vedrix
