// Path and file-name routines of the engine.
//
// The engine writes "/" between the parts of a path and accepts "\" as well
// wherever it reads one: every routine here treats both as delimiters, and
// NormalizePathDelimiters turns a path given with "\" into the written form.
// The routine names keep the word "Backslash" for the path delimiter.
// Extensions are compared without regard to case (Windows-1252 folding).
#pragma once

#include <string>
#include <string_view>

namespace vedrix {

// The delimiter the engine writes, the one it accepts besides, and the drive
// and extension delimiters.
inline constexpr char kPathDelimiter = '/';
inline constexpr char kAltPathDelimiter = '\\';
inline constexpr char kDriveDelimiter = ':';
inline constexpr char kExtensionDelimiter = '.';

// True for "/" and "\".
bool IsPathDelimiter(char C);

// Path with every "\" replaced by "/".
std::string NormalizePathDelimiters(std::string_view Path);

// Path trimmed of blanks and control characters; "/" appended when it is not
// empty and does not already end with a delimiter.
std::string AddTrailingBackslash(std::string_view Path);

// Path trimmed; one trailing (leading) delimiter dropped.
std::string RemoveTrailingBackslash(std::string_view Path);
std::string RemoveLeadingBackslash(std::string_view Path);

// Path trimmed; all trailing (leading) delimiters dropped.
std::string RemoveTrailingBackslashes(std::string_view Path);
std::string RemoveLeadingBackslashes(std::string_view Path);

// All leading and then all trailing delimiters dropped (blanks are kept).
std::string TrimBackslashes(std::string_view Path);

// True when Name contains ":" or a delimiter, so that it is a path rather
// than a plain name.
bool HasDirectoryPart(std::string_view Name);

// True when Name without leading and trailing delimiters is "Memory"
// (case-insensitive): the in-memory pseudo directory.
bool IsMemoryDirectory(std::string_view Name);

// FileName without its extension: the part from the last "." on, when that
// "." comes after the last delimiter. With a non-empty Extension (given with
// its dot) the extension is removed only when it equals Extension.
std::string RemoveFileExtension(std::string_view FileName, std::string_view Extension = {});

// The trimmed FileName with its ending Extension replaced by NewExtension
// when it ends with Extension, else with NewExtension appended. An empty
// Extension appends NewExtension.
std::string ForceFileExtension(std::string_view FileName, std::string_view Extension,
                               std::string_view NewExtension);

// The file name without its directory and without DataExtension.
std::string TableNameFromFileName(std::string_view FileName, std::string_view DataExtension);

}  // namespace vedrix
