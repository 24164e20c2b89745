// The conversion of a parameter collection into what a statement's
// execution reads: one engine parameter record per parameter (number, name,
// engine type, subtype, size, decimals and the offset of its slot) and one
// value buffer of slots (a has-value byte, then the value's bytes). A BLOB
// value (the BLOB types, and texts longer than 512 characters, which go as
// memos) travels as its 32-bit length and a 32-bit handle: the 1-based
// index of its bytes in the BLOB value list, never a pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

class TVEDRIXParams;

// A statement takes at most this many parameters; their slots together at
// most 65,535 bytes (the records' offsets are 16-bit).
inline constexpr int kMaxEngineParams = 1024;
inline constexpr std::size_t kMaxEngineParamBuffer = 65535;

// The engine form of one collection; it owns every byte the view points at.
struct TEngineParamRecords {
  std::vector<TFieldDefinition> Definitions;
  std::vector<std::uint8_t> Buffer;
  std::vector<std::string> BlobValues;
  std::vector<std::string_view> BlobViews;  // over BlobValues, in order

  // What TQueryStatement::ExecuteStatement reads; valid while this object
  // lives unchanged.
  TStatementParameters View() const;
};

// Converts `params` (each item as it resolves by name). A string-typed item
// that is not a fixed string loses its trailing blanks and goes as NULL when
// nothing remains. Raises EDatabaseError for an item without a type ("No
// parameter type for parameter '%s'"), for a type the engine cannot take,
// and when the collection exceeds kMaxEngineParams or the buffer limit.
TEngineParamRecords ParamsToEngine(const TVEDRIXParams& params);

}  // namespace vedrix
