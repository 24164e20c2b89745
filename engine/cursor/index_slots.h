// The index slots of a table structure as create, alter and the table
// maintenance pass them: slot 0 the primary index, 1-30 the secondary
// indexes, 31 the full-text index (table_definitions.h checks them).
#pragma once

#include <array>

namespace vedrix {

struct TIndexDefinition;

// One definition per slot; the count is the index file's kIndexSlotCount
// (table_definitions.h asserts that they agree).
using TIndexSlots = std::array<TIndexDefinition, 32>;

}  // namespace vedrix
