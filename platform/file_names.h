// File and folder names: case-insensitive resolution, wildcard masks and
// full path names.
//
// Names are Windows-1252 text; "\" and "/" both separate folders and the
// results use "/". A name is found case-insensitively: when the name as
// given exists it wins, otherwise each folder on the way is searched for an
// entry whose name equals it under Windows-1252 case folding. Entries whose
// UTF-8 names have no Windows-1252 form are never matched or listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

// Path delimiters: the engine writes "/" and accepts "\" as well.
inline constexpr char PathDelimiter = '/';
inline constexpr char AltPathDelimiter = '\\';
inline constexpr char DriveDelimiter = ':';
inline constexpr char ExtensionDelimiter = '.';

// `name` with every "\" replaced by "/".
std::string NormalizeSeparators(std::string_view name);

// The name of the existing file or folder that `name` designates, with the
// case of every existing part as stored, in "/" form. Parts that do not
// exist (a file about to be created) are kept as given. Two names that
// differ only in case and designate one existing file resolve to equal
// texts.
std::string ResolveFileName(std::string_view name);

// True when a regular file exists under exactly this name (the case of
// every part as given, links followed): one look at the name, never a
// listing of its folder, whatever the folder holds. For names the caller
// resolved before (ResolveFileName) or made itself.
bool FileExistsAsNamed(std::string_view name);

// True when `name` matches `mask` without regard to case: "*" matches any
// run of characters (also none), "?" exactly one character; a mask ending in
// ".*" also matches a name without a dot when the part before ".*" matches
// it ("*.*" matches every name).
bool MatchesFileMask(std::string_view name, std::string_view mask);

// Absolute form of `name` in "/" form: relative to the current folder when
// it does not start with a delimiter, with "." and ".." parts and repeated
// delimiters removed. The name need not exist; links are not followed.
std::string GetFullPathName(std::string_view name);

// The one name of the folder `folder` however it is written: absolute, with
// links followed, "." and ".." parts and repeated delimiters removed, the
// case of existing parts as stored, ending in one "/". Two names of one
// existing folder (a link and its target, "a/./b" and "a/b/") give equal
// texts; a folder that does not exist gets its full path name.
std::string FolderIdentity(std::string_view folder);

// The names of the regular files of `folder` (no folders, no dot files)
// that match `mask`, sorted case-insensitively. Returns false when the
// folder cannot be read (last OS error set), leaving `names` empty.
bool ListFolderFiles(std::string_view folder, std::string_view mask,
                     std::vector<std::string>& names);

}  // namespace vedrix
