// The texts of the engine datasets' own checks (Windows-1252 bytes), raised
// as EDatabaseError through DatabaseError, which fills "%s" in order.
#pragma once

#include <string_view>

namespace vedrix {

inline constexpr std::string_view SErrorCreatingTableHandle = "Error creating table handle";
inline constexpr std::string_view SNotEditingTable = "Table is not in edit or insert mode";
// A text with %s needs one argument in its DatabaseError call, as the locate check on blobs passes
// the field's display label; a text without %s is raised with no argument list.
inline constexpr std::string_view SFieldCannotBeModified = "Field '%s' cannot be modified";
inline constexpr std::string_view SFieldNotInIndex = "Field '%s' is not in the current index";
inline constexpr std::string_view SFieldIndexOutOfRange = "Field index out of range";
inline constexpr std::string_view SCannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr std::string_view SNoLocateFields = "No fields specified for locate";
// The limit is kMaxLocateFields, which is also the size of the array of field numbers that
// InternalLocate fills.
inline constexpr std::string_view STooManyLocateFields = "Too many fields for locate";
// WriteLocateValue raises this before it looks at the value; Lookup reaches it through
// InternalLocate, hence both names in the text.
inline constexpr std::string_view SBlobInLocate = "Blob field '%s' not allowed in locate or lookup";
inline constexpr std::string_view SNoIndexFields = "No fields defined for the current index";
inline constexpr std::string_view SNotEngineDataSet = "Field '%s' does not belong to an engine dataset";
inline constexpr std::string_view SNegativeBlobPosition = "A BLOB stream position cannot be negative";
// 2147483647 is 2^31 - 1, the largest signed 32-bit value.
inline constexpr std::string_view SBlobPositionTooLarge = "A BLOB stream position cannot exceed 2147483647";
inline constexpr std::string_view SCachedUpdatesNotApplied =
    "Cached updates were not applied: %s";

}  // namespace vedrix
