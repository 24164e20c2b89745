// Building, packing and the checked reading of parameter lists.
#include "engine/server/wire/parameter_list.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/field_types.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {
namespace {

bool IsBlob(const TFieldDefinition& definition) { return definition.DataType == dtBLOB; }

// The flag byte precedes the value, so a 4-byte value takes 5 bytes and a BLOB parameter 9.
std::size_t SlotSize(const TFieldDefinition& definition) {
  return static_cast<std::size_t>(definition.DataSize) + 1;
}

}  // namespace

// The caller's Offset and FieldNum are replaced, as is a BLOB's DataSize. Both limits are tested
// before the list is touched, so a refused parameter leaves it unchanged.
std::size_t TParameterList::Add(TFieldDefinition definition) {
  if (definitions_.size() >= kMaxParameterCount) throw std::length_error("too many parameters");
  if (IsBlob(definition)) definition.DataSize = kBlobParameterSize;
  const std::size_t offset = values_.size();
  // Offset has 16 bits, so the values buffer may grow to 65536 bytes and no further. At offset
  // 65530 a DataSize of 5 ends exactly at 65536 and fits; a DataSize of 6 is refused.
  if (offset + SlotSize(definition) > 0xFFFF + 1u) throw std::length_error("parameter values too long");
  definition.Offset = static_cast<std::uint16_t>(offset);
  // FieldNum counts from 1, while the index returned below counts from 0.
  definition.FieldNum = static_cast<std::uint16_t>(definitions_.size() + 1);
  // Growing may move the buffer, so pointers into the values do not outlast an Add.
  values_.resize(offset + SlotSize(definition), 0);
  definitions_.push_back(std::move(definition));
  return definitions_.size() - 1;
}

void TParameterList::CheckIndex(std::size_t index) const {
  if (index >= definitions_.size()) throw std::out_of_range("no such parameter");
}

// Gate for the methods that use a slot's length and number. Past it the definition announces at
// least 8 value bytes, since Add sets that size and Unpack refuses less.
const TFieldDefinition& TParameterList::BlobDefinition(std::size_t index) const {
  CheckIndex(index);
  if (!IsBlob(definitions_[index])) throw std::invalid_argument("not a BLOB parameter");
  return definitions_[index];
}

void TParameterList::SetValue(std::size_t index, const void* value, std::size_t size) {
  CheckIndex(index);
  const TFieldDefinition& definition = definitions_[index];
  // Raw bytes are refused for a BLOB because they would overwrite the length and entry number its
  // slot holds.
  if (IsBlob(definition) || size != definition.DataSize) throw std::invalid_argument("parameter value size");
  std::uint8_t* slot = values_.data() + definition.Offset;
  slot[0] = 1;
  if (size > 0) std::memcpy(slot + 1, value, size);
}

void TParameterList::SetBlob(std::size_t index, std::string_view data) {
  const TFieldDefinition& definition = BlobDefinition(index);
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("BLOB parameter too long");
  std::uint8_t* slot = values_.data() + definition.Offset;
  std::int32_t number = DecodeInt32(slot + 5);
  // A number from 1 to blobs_.size() is the slot's existing entry, which is replaced in place.
  // Anything else, such as the 0 of a fresh slot, gets a new entry at the end. Setting one
  // parameter repeatedly therefore does not pile up entries.
  if (number <= 0 || static_cast<std::size_t>(number) > blobs_.size()) {
    blobs_.emplace_back();
    number = static_cast<std::int32_t>(blobs_.size());
  }
  blobs_[number - 1] = std::string(data);
  slot[0] = 1;
  EncodeInt32(slot + 1, static_cast<std::int32_t>(data.size()));
  EncodeInt32(slot + 5, number);
}

void TParameterList::SetNull(std::size_t index) {
  CheckIndex(index);
  // Only the flag changes. A BLOB's entry number stays in the slot, so a later SetBlob finds and
  // reuses its entry.
  values_[definitions_[index].Offset] = 0;
}

bool TParameterList::IsNull(std::size_t index) const {
  CheckIndex(index);
  // Just the flag value 1 counts as set; a slot flagged 255 reads as NULL.
  return values_[definitions_[index].Offset] != 1;
}

// The flag is not consulted: a NULL parameter still yields DataSize bytes, so callers ask IsNull
// first.
std::vector<std::uint8_t> TParameterList::Value(std::size_t index) const {
  CheckIndex(index);
  const TFieldDefinition& definition = definitions_[index];
  const auto begin = values_.begin() + definition.Offset + 1;
  return {begin, begin + definition.DataSize};
}

std::string TParameterList::Blob(std::size_t index) const {
  const TFieldDefinition& definition = BlobDefinition(index);
  if (IsNull(index)) return {};
  const std::int32_t number = DecodeInt32(values_.data() + definition.Offset + 5);
  if (number <= 0 || static_cast<std::size_t>(number) > blobs_.size()) return {};
  return blobs_[number - 1];
}

TStatementParameters TParameterList::StatementParameters() const {
  // Although the method is const, it refills a member that the result refers to. A result holds
  // until the next call or change of the list, and threads sharing one list must not call this at
  // the same time.
  blob_views_.assign(blobs_.begin(), blobs_.end());
  TStatementParameters parameters;
  parameters.Count = static_cast<std::uint16_t>(definitions_.size());
  parameters.Params = definitions_;
  parameters.Buffer = values_;
  parameters.BlobValues = blob_views_;
  return parameters;
}

bool TParameterList::operator==(const TParameterList& other) const {
  // The slots include the BLOB entry numbers, so two lists whose BLOBs were set in a different
  // order compare unequal even if each parameter has the same bytes.
  if (definitions_.size() != other.definitions_.size() || values_ != other.values_ || blobs_ != other.blobs_) {
    return false;
  }
  std::array<std::uint8_t, TFieldDefinition::kEncodedLength> mine{};
  std::array<std::uint8_t, TFieldDefinition::kEncodedLength> theirs{};
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    definitions_[i].EncodeTo(mine.data());
    other.definitions_[i].EncodeTo(theirs.data());
    if (mine != theirs) return false;
  }
  return true;
}

// All definitions go ahead of the first slot, because the reader needs every DataSize to size its
// values buffer before it can place a slot.
void TParameterList::Pack(TMessageWriter& writer) const {
  writer.PackWord(static_cast<std::uint16_t>(definitions_.size()));
  std::array<std::uint8_t, TFieldDefinition::kEncodedLength> encoded{};
  for (const TFieldDefinition& definition : definitions_) {
    definition.EncodeTo(encoded.data());
    writer.Pack(encoded.data(), encoded.size());
  }
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    const TFieldDefinition& definition = definitions_[i];
    writer.Pack(values_.data() + definition.Offset, SlotSize(definition));
    if (IsBlob(definition)) {
      // The data item carries exactly the length the slot announces.
      const std::string data = Blob(i);
      const std::int32_t length = DecodeInt32(values_.data() + definition.Offset + 1);
      if (IsNull(i) || length < 0 || static_cast<std::size_t>(length) != data.size()) {
        writer.Pack(nullptr, 0);
      } else {
        writer.Pack(data.data(), data.size());
      }
    }
  }
}

// Works in two passes: the definitions give the total size, then each slot is checked against that
// total and filled. The list is built apart and returned whole, so WireDecode replaces its own
// list only after a complete read.
TParameterList TParameterList::Unpack(TMessageReader& reader) {
  TParameterList list;
  const std::uint16_t count = reader.UnpackWord();
  if (count > kMaxParameterCount) RaiseFramingError("too many parameters");
  std::size_t total = 0;
  list.definitions_.reserve(count);
  std::array<std::uint8_t, TFieldDefinition::kEncodedLength> encoded{};
  for (std::uint16_t i = 0; i < count; ++i) {
    if (reader.Unpack(encoded.data(), encoded.size()) != static_cast<std::int32_t>(encoded.size())) {
      RaiseFramingError("short parameter definition");
    }
    TFieldDefinition definition;
    definition.DecodeFrom(encoded.data());
    // A larger slot is accepted, but the code below uses the bytes up to slot + 8, which a smaller
    // one would not cover.
    if (IsBlob(definition) && definition.DataSize < kBlobParameterSize) {
      RaiseFramingError("BLOB parameter slot too small");
    }
    total += SlotSize(definition);
    list.definitions_.push_back(std::move(definition));
  }
  // Sized once before any slot is filled, so the slot pointers below stay valid.
  list.values_.assign(total, 0);
  for (const TFieldDefinition& definition : list.definitions_) {
    // Every slot lies wholly inside the values buffer the definitions size.
    if (static_cast<std::size_t>(definition.Offset) + SlotSize(definition) > total) {
      RaiseFramingError("parameter slot outside its values");
    }
    std::uint8_t* slot = list.values_.data() + definition.Offset;
    const auto item = reader.UnpackRaw();
    if (item.size() != SlotSize(definition)) RaiseFramingError("parameter slot of the wrong size");
    std::memcpy(slot, item.data(), item.size());
    if (!IsBlob(definition)) continue;
    const auto data = reader.UnpackRaw();
    const std::int32_t length = DecodeInt32(slot + 1);
    if (length < 0 || static_cast<std::size_t>(length) != data.size()) {
      RaiseFramingError("BLOB parameter length disagrees with its data");
    }
    list.blobs_.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    // The entry just appended is the last, so the new size is its number counted from 1; the
    // second BLOB parameter gets 2.
    EncodeInt32(slot + 5, static_cast<std::int32_t>(list.blobs_.size()));
  }
  return list;
}

// The parameter list in the engine object's form.
TServerProcedureParams EngineParamsFromList(const TParameterList& parameters) {
  return {.Definitions = parameters.Definitions(), .Values = parameters.Values(), .LongValues = parameters.Blobs()};
}

// The procedure's result as the list that goes back. A slot that does not
// lie inside the result's values, or a BLOB number outside its BLOBs, goes
// back as NULL instead of a read past the data.
TParameterList ParameterListFromEngine(const TServerProcedureParams& result) {
  TParameterList list;
  for (const TFieldDefinition& definition : result.Definitions) {
    // Added before its value is checked, so each `continue` below leaves a NULL parameter in place
    // and later ones keep their positions.
    const std::size_t index = list.Add(definition);
    // Add gives its own copy a new offset; this one still refers to the result's values.
    const std::size_t offset = definition.Offset;
    const bool is_blob = definition.DataType == dtBLOB;
    // The same size Add stores in the list, so SetValue's size check holds for the non-BLOB case.
    const std::size_t size = is_blob ? kBlobParameterSize : definition.DataSize;
    // The bounds test comes first so that the flag is read only inside the values. A 4-byte value
    // at offset 5 needs 10 bytes. Here any flag but 0 counts as set, and goes back as 1.
    if (offset + 1 + size > result.Values.size() || result.Values[offset] == 0) continue;
    const std::uint8_t* value = result.Values.data() + offset + 1;
    if (is_blob) {
      const std::int32_t length = DecodeInt32(value);
      // `value` already stands past the flag, so + 4 here is the slot + 5 of the other methods.
      const std::int32_t number = DecodeInt32(value + 4);
      if (number < 1 || static_cast<std::size_t>(number) > result.LongValues.size()) continue;
      const std::string& bytes = result.LongValues[static_cast<std::size_t>(number) - 1];
      // The length may be below the entry's size, and then only that many leading bytes go back: 3
      // of "abcde" gives "abc". A length beyond the entry leaves NULL.
      if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) continue;
      list.SetBlob(index, std::string_view(bytes).substr(0, static_cast<std::size_t>(length)));
    } else {
      list.SetValue(index, value, size);
    }
  }
  return list;
}

}  // namespace vedrix
