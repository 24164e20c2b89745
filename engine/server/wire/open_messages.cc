/*
 * Turns table descriptions, data header replies and live result columns into message items and
 * back, and compares them. Engine structures travel as single items of fixed length, through one
 * helper that writes them and one that refuses a wrong length. Decoding reads the items in the
 * order encoding writes them, and counts read early size the loops after them, so both directions
 * must change together. Those structures are compared by their encoded bytes, so a difference the
 * encoding does not carry does not count.
 */
#include "engine/server/wire/open_messages.h"

#include <array>

namespace vedrix {
namespace {

template <typename T>
std::array<std::uint8_t, T::kEncodedLength> Encoded(const T& value) {
  // Zeroed first, so a byte that EncodeTo leaves unwritten is the same in both arrays of a
  // comparison.
  std::array<std::uint8_t, T::kEncodedLength> bytes{};
  value.EncodeTo(bytes.data());
  return bytes;
}

template <typename T>
void PutEncoded(TMessageWriter& writer, const T& value) {
  const auto bytes = Encoded(value);
  writer.Pack(bytes.data(), bytes.size());
}

// An item of exactly the encoded length; any other length is a damaged
// message.
template <typename T>
T GetEncoded(TMessageReader& reader, std::string_view what) {
  const std::span<const std::uint8_t> item = reader.UnpackRaw();
  // DecodeFrom gets a bare pointer and cannot know where the item ends, so the length must be
  // settled before it runs.
  if (item.size() != T::kEncodedLength) RaiseFramingError(what);
  T value{};
  value.DecodeFrom(item.data());
  return value;
}

template <typename T>
bool SameEncoding(const std::vector<T>& left, const std::vector<T>& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (Encoded(left[i]) != Encoded(right[i])) return false;
  }
  return true;
}

}  // namespace

bool TTableInfoItems::operator==(const TTableInfoItems& other) const {
  return ReadOnly == other.ReadOnly && MarkedReadOnly == other.MarkedReadOnly &&
         Encoded(Header) == Encoded(other.Header) && Password == other.Password &&
         SameEncoding(Fields, other.Fields) && Encoded(IndexHeader) == Encoded(other.IndexHeader) &&
         SameEncoding(Indexes, other.Indexes) && Encoded(TextIndex) == Encoded(other.TextIndex) &&
         BlobHeader == other.BlobHeader;
}

// No count is written for Fields or Indexes: the reader takes them from Header.FieldCount and
// IndexHeader.IndexCount. The caller must keep Fields at FieldCount entries and Indexes at
// IndexCount + 1, or the items after them are read as something else.
void TTableInfoItems::WireEncode(TMessageWriter& writer, TEngineVersion peer) const {
  writer.PackBoolean(ReadOnly);
  writer.PackBoolean(MarkedReadOnly);
  PutEncoded(writer, Header);
  if (peer >= kTablePasswordVersion) writer.PackString(Password);
  for (const TFieldDefinition& field : Fields) PutEncoded(writer, field);
  PutEncoded(writer, IndexHeader);
  for (const TIndexDefinition& index : Indexes) PutEncoded(writer, index);
  PutEncoded(writer, TextIndex);
  writer.Pack(BlobHeader.data(), BlobHeader.size());
}

// Members are overwritten as their items arrive, so a framing error part way leaves the object
// partly read.
void TTableInfoItems::WireDecode(TMessageReader& reader, TEngineVersion peer) {
  ReadOnly = reader.UnpackBoolean();
  MarkedReadOnly = reader.UnpackBoolean();
  Header = GetEncoded<TDataHeader>(reader, "data header");
  // An older peer sends no password, and a reused object must not keep the one from an earlier
  // decode.
  Password.clear();
  if (peer >= kTablePasswordVersion) reader.UnpackString(Password);
  if (Header.FieldCount == 0 || Header.FieldCount > kMaxFieldCount) RaiseFramingError("field count");
  Fields.resize(Header.FieldCount);
  for (TFieldDefinition& field : Fields) field = GetEncoded<TFieldDefinition>(reader, "field definition");
  IndexHeader = GetEncoded<TIndexHeader>(reader, "index header");
  // Slots run up to and including IndexCount, so a count equal to kTextIndexSlot would already
  // claim the full-text slot.
  if (IndexHeader.IndexCount >= kTextIndexSlot) RaiseFramingError("index count");
  // Slot 0 comes on top of the count: an IndexCount of 2 gives three definitions, slots 0 to 2,
  // and a count of 0 still gives one.
  Indexes.resize(static_cast<std::size_t>(IndexHeader.IndexCount) + 1);
  for (TIndexDefinition& index : Indexes) index = GetEncoded<TIndexDefinition>(reader, "index definition");
  TextIndex = GetEncoded<TIndexDefinition>(reader, "index definition");
  const std::span<const std::uint8_t> blob = reader.UnpackRaw();
  if (blob.size() != kTableInfoBlobHeaderSize) RaiseFramingError("BLOB header");
  BlobHeader.assign(blob.begin(), blob.end());
}

bool TDataHeaderReply::operator==(const TDataHeaderReply& other) const {
  return Encoded(Header) == Encoded(other.Header) && Password == other.Password;
}

void TDataHeaderReply::WireEncode(TMessageWriter& writer) const {
  PutEncoded(writer, Header);
  writer.PackString(Password);
}

void TDataHeaderReply::WireDecode(TMessageReader& reader) {
  Header = GetEncoded<TDataHeader>(reader, "data header");
  reader.UnpackString(Password);
}

bool TResultColumns::operator==(const TResultColumns& other) const {
  if (Items.size() != other.Items.size()) return false;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TResultColumn& left = Items[i];
    const TResultColumn& right = other.Items[i];
    if (Encoded(left.Definition) != Encoded(right.Definition) || left.TreeSize != right.TreeSize ||
        left.Tree != right.Tree) {
      return false;
    }
  }
  return true;
}

void TResultColumns::WireEncode(TMessageWriter& writer) const {
  writer.PackWord(static_cast<std::uint16_t>(Items.size()));
  for (const TResultColumn& field : Items) {
    PutEncoded(writer, field.Definition);
    // The flag inside the definition tells the reader whether two more items follow. A plain
    // column and then an expression column make four items: definition, definition, size, tree.
    if (!field.Definition.ExpressionField) continue;
    writer.PackInt32(field.TreeSize);
    writer.Pack(field.Tree.data(), field.Tree.size());
  }
}

void TResultColumns::WireDecode(TMessageReader& reader) {
  const std::uint16_t count = reader.UnpackWord();
  if (count == 0 || count > kMaxFieldCount) RaiseFramingError("field count");
  Items.resize(count);
  for (TResultColumn& field : Items) {
    field.Definition = GetEncoded<TFieldDefinition>(reader, "field definition");
    // An address means nothing outside the process that made it, so none is kept; the tree itself
    // arrives as bytes below.
    field.Definition.ExpressionTokens = nullptr;
    // Items may hold columns of an earlier decode, so the size and tree are emptied for plain
    // columns too.
    field.TreeSize = 0;
    field.Tree.clear();
    if (!field.Definition.ExpressionField) continue;
    field.TreeSize = reader.UnpackInt32();
    const std::span<const std::uint8_t> tree = reader.UnpackRaw();
    if (field.TreeSize < 0 || static_cast<std::size_t>(field.TreeSize) != tree.size()) {
      RaiseFramingError("expression size");
    }
    field.Tree.assign(tree.begin(), tree.end());
  }
}

}  // namespace vedrix
