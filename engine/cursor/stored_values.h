// Whether the bytes of a stored field value can be read as their type: a
// string ends inside its field, a date, time or timestamp lies in the
// engine's range, a float is finite, a BCD value converts. Verify and repair
// judge the values of a table's records by it, and every path that writes
// values it did not make itself (the binary table stream) refuses what it
// would reject, so that nothing verify calls damaged enters a table.
#pragma once

#include <cstdint>

#include "engine/core/data_file.h"

namespace vedrix {

// `value` points at the field's DataSize value bytes (after its NULL flag).
bool StoredValueReadable(const TFieldDefinition& Field, const std::uint8_t* Value);

}  // namespace vedrix
