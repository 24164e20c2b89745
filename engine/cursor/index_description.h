// TCursorIndexDescription: what a cursor keeps of its current index
// (TCursorInterface::IndexDescription()).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/index_file.h"

namespace vedrix {

struct TFieldDefinition;

// The description of the current index, loaded whenever the position
// changes; all empty in physical order.
struct TCursorIndexDescription {
  std::string IndexName;
  std::uint16_t KeySize = 0;
  std::uint8_t KeyFieldCount = 0;
  std::array<std::uint16_t, kMaxKeyFields> KeyFields{};
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  std::uint8_t KeyCompressionType = 0;
  bool NoKeyStatistics = false;
  // The table's physical definition of each key field (nullptr for the
  // pseudo-fields); valid while the table stays open.
  std::array<const TFieldDefinition*, kMaxKeyFields> KeyFieldDefinitions{};
};

}  // namespace vedrix
