// File copies, listings and deletions by wildcard mask, as the programs
// on the engine use them (zazo's data folders, Tabmend's table folder).
//
// Names are Windows-1252 text as the platform's file layer takes them: "\"
// and "/" both separate folders, existing files and folders are found
// without regard to case, and masks ("*.dat", "Y*.dat", "*.?bk", "*.*")
// match without regard to case ("*.*" also matches names without a dot).
// Listings come in case-insensitive name order; "." and ".." are never
// listed. None of these routines throws for a file-system failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

// Copies `source` to `destination`, replacing an existing destination.
// False when the source does not exist, the destination is read-only or
// cannot be created (also while another handle holds it open, and when it is
// the source itself), or the copy fails; a destination that did not exist
// before is then removed again, so no partial copy stays behind.
bool CopyFileTo(std::string_view source, std::string_view destination);

// The name part of `path` without its extension: "C:\\data\\Y00001.dat" and
// "data/Y00001.dat" both give "Y00001".
std::string FileNameOnly(std::string_view path);

// How ListFiles fills its list.
struct TListFilesOptions {
  bool KeepEntries = false;  // append to the list instead of replacing it
  bool WithFolder = false;   // each entry as folder + name
  bool NameOnly = false;     // each entry without its extension (FileNameOnly)
};

// Lists the entries of `folder` (files and folders, hidden ones included)
// that match `mask`. When nothing matches, or the folder cannot be read,
// `list` stays as it was, also without KeepEntries.
void ListFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               TListFilesOptions options = {});

// Adds every file (not folder) of `folder` that matches `mask` as folder +
// name; with `recursive`, then the matching files of each subfolder, depth
// first, with their full paths. Links to folders are not followed, so a
// link cycle cannot make the walk endless. `clear` empties the list first;
// an empty folder name adds nothing.
void FindFiles(std::string_view folder, std::string_view mask, std::vector<std::string>& list,
               bool clear, bool recursive);

// Deletes every entry that ListFiles finds in `folder` for `mask`; an entry
// that cannot be deleted (a folder, a file open elsewhere) is skipped.
void DeleteFiles(std::string_view folder, std::string_view mask);

}  // namespace vedrix
