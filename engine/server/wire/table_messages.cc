// Table structures on the wire.
#include "engine/server/wire/table_messages.h"

#include <algorithm>

#include "engine/server/wire/wire_format.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

// The slots an index slot list carries for `count`: 0..count below slot 31.
std::size_t SentSlots(std::uint8_t count) { return std::min<std::size_t>(count + 1u, kTextIndexSlot); }

}  // namespace

// Compares the encoded bytes pair by pair, so a difference that the encoding does not carry does
// not count. Lists of different length or order are unequal.
bool TFieldDefinitionList::operator==(const TFieldDefinitionList& other) const {
  using TItem = TEncodedItem<TFieldDefinition>;
  return std::ranges::equal(Items, other.Items, [](const TFieldDefinition& a, const TFieldDefinition& b) {
    return TItem::Encoded(a) == TItem::Encoded(b);
  });
}

void TFieldDefinitionList::WireEncode(TMessageWriter& writer) const {
  writer.PackWord(static_cast<std::uint16_t>(Items.size()));
  for (const TFieldDefinition& definition : Items) TEncodedItem<TFieldDefinition>{definition}.WireEncode(writer);
}

void TFieldDefinitionList::WireDecode(TMessageReader& reader) {
  // The count is checked against the bytes left in the message: 3 definitions need 3 * 768 = 2304.
  // The product is formed as size_t, so it cannot wrap for a 16-bit count.
  const std::uint16_t count = reader.UnpackWord();
  // Every definition is an item of 768 bytes: a count the message cannot
  // hold is refused before anything is allocated.
  if (count > kMaxFieldCount ||
      static_cast<std::size_t>(count) * TFieldDefinition::kEncodedLength > reader.RemainingReplySize()) {
    RaiseFramingError("field count");
  }
  Items.clear();
  Items.reserve(count);
  // One item serves all rounds. Its WireDecode resets the value before decoding, so nothing
  // carries over from one definition to the next.
  TEncodedItem<TFieldDefinition> item;
  for (std::uint16_t i = 0; i < count; ++i) {
    item.WireDecode(reader);
    Items.push_back(item.Value);
  }
}

// Compares just what WireEncode sends. Slots above the count and below the text index may differ
// without making two lists unequal.
bool TIndexSlotList::operator==(const TIndexSlotList& other) const {
  if (Count != other.Count) return false;
  const auto same = [&](std::size_t slot) {
    return TIndexDefinitionItem::Encoded(Slots[slot]) == TIndexDefinitionItem::Encoded(other.Slots[slot]);
  };
  for (std::size_t slot = 0; slot < SentSlots(Count); ++slot) {
    if (!same(slot)) return false;
  }
  return same(kTextIndexSlot);
}

void TIndexSlotList::WireEncode(TMessageWriter& writer) const {
  writer.PackByte(Count);
  // A count of 2 sends slots 0, 1 and 2, and a count of 0 still sends slot 0. A count of 200 is
  // capped at 31 items, slots 0 to 30, so the loop never reaches the text index slot, which
  // follows on its own. The reader must use the same bound or it would lose its place in the
  // message.
  for (std::size_t slot = 0; slot < SentSlots(Count); ++slot) TIndexDefinitionItem{Slots[slot]}.WireEncode(writer);
  TIndexDefinitionItem{Slots[kTextIndexSlot]}.WireEncode(writer);
}

void TIndexSlotList::WireDecode(TMessageReader& reader) {
  Count = reader.UnpackByte();
  // Slots that do not travel must end up as defaults, not as leftovers of an earlier decode.
  Slots = TIndexSlots{};
  TIndexDefinitionItem item;
  for (std::size_t slot = 0; slot < SentSlots(Count); ++slot) {
    item.WireDecode(reader);
    Slots[slot] = item.Value;
  }
  item.WireDecode(reader);
  Slots[kTextIndexSlot] = item.Value;
}

void TTextIndexRules::WireEncode(TMessageWriter& writer) const {
  // No list and an empty list are different values: the first is sent as -1, the second as a count
  // of 0 with no words after it.
  if (StopWords.has_value()) {
    writer.PackInt32(static_cast<std::int32_t>(StopWords->size()));
    for (const std::string& word : *StopWords) writer.PackString(word);
  } else {
    writer.PackInt32(-1);
  }
  writer.PackString(CharSetToText(SpaceChars));
  writer.PackString(CharSetToText(IncludeChars));
}

void TTextIndexRules::WireDecode(TMessageReader& reader) {
  const std::int32_t count = reader.UnpackInt32();
  // Cleared up front, so a count of -1 leaves the optional empty even when this object held words
  // before.
  StopWords.reset();
  if (count != -1) {
    // A word is at least its length item.
    if (count < 0 || count > kMaxStopWords || static_cast<std::size_t>(count) > reader.RemainingReplySize() / 4) {
      RaiseFramingError("stop-word count");
    }
    // Creates that many empty strings, which the loop then fills in place. The checks above bound
    // this allocation.
    StopWords.emplace(static_cast<std::size_t>(count));
    for (std::string& word : *StopWords) reader.UnpackString(word);
  }
  std::string text;
  reader.UnpackString(text);
  SpaceChars = TextToCharSet(text);
  reader.UnpackString(text);
  IncludeChars = TextToCharSet(text);
}

// The initializers are positional and must follow the declaration order of the members. The three
// separate text settings are gathered into one TTextIndexRules, which encodes them together.
TTableParamItems TTableParamItems::Of(const TTableParams& params) {
  return TTableParamItems{params.LocaleID,
                          params.UserMajorVersion,
                          params.UserMinorVersion,
                          params.Encrypted,
                          params.Password,
                          params.Description,
                          params.IndexPageSize,
                          params.BlobBlockSize,
                          params.LastAutoIncID,
                          TTextIndexRules{params.TextStopWords, params.TextSpaceChars, params.TextIncludeChars}};
}

// The inverse of Of. A value added to one must be added to the other and to kFields, or it is lost
// on the way. Parameters not assigned here keep the defaults of TTableParams.
TTableParams TTableParamItems::ToParams() const {
  TTableParams params;
  params.LocaleID = LocaleID;
  params.UserMajorVersion = UserMajorVersion;
  params.UserMinorVersion = UserMinorVersion;
  params.Encrypted = Encrypted;
  params.Password = Password;
  params.Description = Description;
  params.IndexPageSize = IndexPageSize;
  params.BlobBlockSize = BlobBlockSize;
  params.LastAutoIncID = LastAutoIncID;
  params.TextStopWords = TextIndex.StopWords;
  params.TextSpaceChars = TextIndex.SpaceChars;
  params.TextIncludeChars = TextIndex.IncludeChars;
  return params;
}

}  // namespace vedrix
