// The texts of the table component's own checks (Windows-1252 bytes),
// raised as EDatabaseError through DatabaseError.
#pragma once

#include <string_view>

namespace vedrix {

inline constexpr std::string_view SMissingTableName = "Missing table name";
inline constexpr std::string_view SDatabaseClosedForTable = "The table's database has no data directory";
inline constexpr std::string_view SIncompatibleTables = "Source and destination tables are incompatible";
inline constexpr std::string_view SOnePrimaryIndex = "Only one primary index allowed per table";
inline constexpr std::string_view SInMemoryNoFields =
    "You must define at least one field before you can open an in-memory table at design-time";
// Definitions that do not fit the engine's records are refused instead of
// being cut or overwriting the full-text slot.
inline constexpr std::string_view STooManySecondaryIndexes =
    "Table '%s' cannot have more than 30 secondary indexes";
inline constexpr std::string_view STooManyFieldDefs = "Table '%s' cannot have more than 1024 fields";
inline constexpr std::string_view STooManyKeyFields = "Index '%s' cannot have more than %s key fields";
inline constexpr std::string_view SDefinitionTextTooLong = "The %s of '%s' is longer than %s characters";

}  // namespace vedrix
