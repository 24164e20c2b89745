// Which index serves a search: the comparison of two index definitions and
// the choice of the index whose leading fields are the searched ones. The
// local cursor and the cursor of a remote session answer both from the
// table's definitions alone (TTableDefinition), so they share these.
#pragma once

#include <cstdint>

#include "engine/core/table_definition.h"

namespace vedrix {

// Whether `First` and `Second` index the same fields (with
// `PartialFieldsMatch`, First's fields are Second's leading ones), in the
// same directions when `DescendingFieldsMatch`; case sensitivity counts
// only where First has a string field of `Table`.
bool IndexDefinitionsMatch(TTableDefinition* Table, const TIndexDefinition& First, const TIndexDefinition& Second,
                           bool PartialFieldsMatch, bool DescendingFieldsMatch);

// The first index of `Table` (primary first) whose leading fields are
// `Fields`, into `AvailableIndexPos`; false when none is.
bool FindIndexForFields(TTableDefinition* Table, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                        bool IsCaseInsensitive, bool MatchDescending, std::uint8_t& AvailableIndexPos);

}  // namespace vedrix
