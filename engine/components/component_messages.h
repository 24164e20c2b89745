// The texts of the component layer's own checks (Windows-1252 bytes). They
// are raised as EDatabaseError through DatabaseError (platform/db/db_error.h),
// which fills the "%s" placeholders in order.
#pragma once

#include <string_view>

namespace vedrix {

// Like the texts below, this is a view of a string literal, which lives as long as the program, so
// it can be kept without copying. `inline` lets every source file that includes the header share
// one definition.
inline constexpr std::string_view kVedrixEngineVersion = "4.31 Build 3";

inline constexpr std::string_view SEngineNotActive =
    "Cannot perform this operation when the engine is not active";
inline constexpr std::string_view SEngineActive =
    "Cannot perform this operation when the engine is active";
// The raising call has to supply the name as the one argument: with "Main" the text reads "Session
// name 'Main' is not valid".
inline constexpr std::string_view SSessionNameInvalid = "Session name '%s' is not valid";
inline constexpr std::string_view SSessionNameExists = "Session name '%s' already exists";
inline constexpr std::string_view SSessionNameMissing = "Session name is missing";
inline constexpr std::string_view SSessionInactive =
    "Cannot perform this operation on an inactive session";
inline constexpr std::string_view SSessionActive =
    "Cannot perform this operation on an active session";
inline constexpr std::string_view SRemoteOnServerEngine =
    "Cannot activate a remote session with the server engine";
inline constexpr std::string_view SAutoSessionActive =
    "Cannot perform this operation on the active auto-session";
inline constexpr std::string_view SPrivateDirInvalid =
    "The private directory '%s' does not exist or cannot be written";
// The class name is spelled out inside the text, so renaming the class means editing this literal
// too.
inline constexpr std::string_view SGlobalsMissing =
    "The engine's process-wide objects do not exist: create TVEDRIXGlobals first";
inline constexpr std::string_view SGlobalsExist =
    "The engine's process-wide objects already exist";

inline constexpr std::string_view SDatabaseClosed =
    "Cannot perform this operation on a closed database";
inline constexpr std::string_view SDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr std::string_view SDatabaseNameMissing = "Database name is missing";
inline constexpr std::string_view SDatabaseNameInvalid = "Database name '%s' is not valid";
inline constexpr std::string_view SDatabaseNameExists = "Database name '%s' already exists";
inline constexpr std::string_view SActiveTransaction = "Database '%s' already has an active transaction";
inline constexpr std::string_view SNoActiveTransaction = "Database '%s' has no active transaction";
inline constexpr std::string_view SDataSetsRemainOpen =
    "Database '%s' still has open datasets that refused to close";

inline constexpr std::string_view SFunctionNotFound = "Function '%s' not found";
inline constexpr std::string_view SNoFunctionResultType = "No function result type for function '%s'";
// Only the function's name is filled in; the text does not tell which parameter lacks its type.
inline constexpr std::string_view SNoFunctionParamType =
    "Function parameter data type missing for function '%s'";
// The limit of 64 is plain text here and does not follow any constant, so a changed limit must be
// changed here as well.
inline constexpr std::string_view STooManyFunctionParams =
    "Function '%s' declares more than 64 parameters";

// The escapes are the Windows-1252 bytes of ü, ö and ß. The literal is split before the last "e"
// because a hex escape takes in every hex digit after it: "\xDFe" would be read as one value too
// large for a char. The "l" after \xFC is no hex digit, so no split is needed there.
inline constexpr std::string_view SInvalidFieldSize = "Ung\xFCltige Feldgr\xF6\xDF" "e";

}  // namespace vedrix
