// Reading a BLOB field's whole value into an expression node.
#include "engine/cursor/blob_value.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/blob_chains.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/token.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

namespace {

// The value into the node: a memo's text with its terminating zero, any
// other BLOB's bytes as they are.
void PutValue(TExpToken& Token, bool Memo, std::string_view Value) {
  const auto size = static_cast<std::int32_t>(Value.size()) + (Memo ? 1 : 0);
  Token.SetValueBufferSize(std::max(size, 1));
  std::memset(Token.Value(), 0, static_cast<std::size_t>(Token.ValueBufferSize()));
  if (!Value.empty()) std::memcpy(Token.Value(), Value.data(), Value.size());
  Token.SetDataSize(size);
}

// Opens the BLOB on a copy of the record, so that the caller's record keeps
// its slot, reads it whole and frees it.
std::string ReadThroughCursor(TCursorInterface& Cursor, const TFieldDefinition& Field,
                              const std::uint8_t* RecordBuffer) {
  std::vector<std::uint8_t> record(RecordBuffer, RecordBuffer + Cursor.Layout().RecordSize());
  const std::int32_t size = Cursor.OpenBlob(Field.FieldNum, record.data(), 1, true, true);
  TScopeCleanup free_blob([&] { Cursor.FreeBlob(Field.FieldNum, record.data(), true, true); });
  std::string value(static_cast<std::size_t>(std::max(size, 0)), '\0');
  std::int32_t done = 0;
  while (done < size) {
    const std::int32_t read = Cursor.GetBlob(Field.FieldNum, record.data(), done, value.data() + done, size - done, true);
    if (read <= 0) break;
    done += read;
  }
  value.resize(static_cast<std::size_t>(done));
  free_blob.Run();
  if (Field.SubType == stMEMO) value.resize(std::min(value.size(), value.find('\0')));
  return value;
}

}  // namespace

void ReadBlobIntoToken(TCursorInterface& Cursor, const TFieldDefinition& Field, const std::uint8_t* RecordBuffer,
                       TExpToken& Token) {
  const bool memo = Field.SubType == stMEMO;
  // The flag read checks that the field lies inside the record.
  bool blank = true;
  Cursor.Layout().GetPhysicalField(Field.FieldNum, RecordBuffer, nullptr, blank);
  Token.FIsNull = blank;
  if (blank) {
    PutValue(Token, memo, {});
    return;
  }
  auto* local = dynamic_cast<TLocalDataCursor*>(&Cursor);
  PutValue(Token, memo, local != nullptr ? TBlobChains(*local).Value(RecordBuffer, Field)
                                         : ReadThroughCursor(Cursor, Field, RecordBuffer));
}

}  // namespace vedrix
