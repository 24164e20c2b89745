// The parameter list that travels with an executed statement and with a
// server procedure call, in both directions: a Word count, one 768-byte
// field definition per parameter, then per parameter its value slot
// (DataSize + 1 bytes: a flag byte, 1 = has a value, then the value in the
// record representation) and, for a BLOB parameter, one more item with the
// BLOB's bytes.
//
// A BLOB parameter's slot holds the flag, the Int32 length of the data at
// slot + 1 and, at slot + 5, the 1-based number of its entry in `Blobs`
// (never an address). The sender's number means nothing to the receiver;
// the reader writes its own numbers.
//
// Reading checks the whole list against the block before it trusts it:
// the count, every slot's place inside the values buffer, every slot and
// BLOB item's length, and every BLOB length against its data. A damaged
// list raises the framing error and leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/server_admin.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

// The most parameters one list may carry (a record's field limit).
inline constexpr std::size_t kMaxParameterCount = kMaxFieldCount;
// Bytes of a BLOB parameter's slot value: Int32 length, Int32 number.
inline constexpr std::uint16_t kBlobParameterSize = 8;

class TParameterList {
 public:
  TParameterList() = default;

  // Appends a parameter after the last one; its Offset is set to the end
  // of the values buffer and its slot starts as NULL (flag 0). Returns its
  // index. A BLOB parameter always gets DataSize 8.
  std::size_t Add(TFieldDefinition definition);
  // Sets parameter `index`'s value: `value` must be DataSize bytes (not for
  // BLOBs). Raises std::out_of_range / std::invalid_argument on misuse.
  void SetValue(std::size_t index, const void* value, std::size_t size);
  // Sets a BLOB parameter's bytes.
  void SetBlob(std::size_t index, std::string_view data);
  void SetNull(std::size_t index);

  bool IsNull(std::size_t index) const;
  // The value bytes (DataSize of them) of a non-BLOB parameter.
  std::vector<std::uint8_t> Value(std::size_t index) const;
  // The bytes of a BLOB parameter ("" when null or empty).
  std::string Blob(std::size_t index) const;

  std::size_t Count() const { return definitions_.size(); }
  const std::vector<TFieldDefinition>& Definitions() const { return definitions_; }
  const std::vector<std::uint8_t>& Values() const { return values_; }
  std::vector<std::uint8_t>& MutableValues() { return values_; }
  const std::vector<std::string>& Blobs() const { return blobs_; }

  // The view a statement binds from; valid while the list is unchanged.
  TStatementParameters StatementParameters() const;

  // Writes the list as items.
  void Pack(TMessageWriter& writer) const;
  // Reads a list, checking it against the block (see above).
  static TParameterList Unpack(TMessageReader& reader);
  // The list as an item of a message description (wire_fields.h).
  void WireEncode(TMessageWriter& writer) const { Pack(writer); }
  void WireDecode(TMessageReader& reader) { *this = Unpack(reader); }

  // The same definitions, values and BLOB bytes.
  bool operator==(const TParameterList& other) const;

 private:
  void CheckIndex(std::size_t index) const;
  const TFieldDefinition& BlobDefinition(std::size_t index) const;

  std::vector<TFieldDefinition> definitions_;
  std::vector<std::uint8_t> values_;
  std::vector<std::string> blobs_;
  // Backing store of StatementParameters().BlobValues.
  mutable std::vector<std::string_view> blob_views_;
};

// The parameter list in the engine object's form (a server procedure's
// parameters and result), and back. Going back, a slot that does not lie
// inside the values, or a BLOB number outside the BLOBs, becomes NULL
// instead of a read past the data.
TServerProcedureParams EngineParamsFromList(const TParameterList& parameters);
TParameterList ParameterListFromEngine(const TServerProcedureParams& params);

}  // namespace vedrix
