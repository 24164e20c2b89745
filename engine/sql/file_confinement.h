// The files EXPORT TABLE and IMPORT TABLE may touch when the statement runs
// for a client of the database server: only files inside the database's
// folder. A client names them relative to that folder or, where the caller
// allows it, by an absolute name that leads into it; a name whose ".." parts
// leave the folder, a name that reaches outside through a symbolic link (an
// existing one, or a dangling one that a create would follow) and an
// absolute name outside the folder are refused. Whether a name lies inside
// is decided on the canonical paths of both. Names are resolved
// case-insensitively first, as the file layer will resolve them.
//
// The check is made before the file is opened; a link that someone swaps in
// between the check and the open is not caught.
#pragma once

#include <optional>
#include <string>

namespace vedrix {

struct TConfinedFile {
  // The full name to open (Windows-1252, "/" form) when the file may be
  // used; empty otherwise.
  std::string Path;
  // Why the name was refused; empty when it was accepted.
  std::string Refusal;
};

// `FileName` taken relative to `Folder` (a folder name with or without its
// trailing delimiter). An absolute `FileName` is refused unless
// `AcceptAbsolute`, and then taken as it is when it leads into `Folder`.
TConfinedFile ConfineFileToFolder(const std::string& Folder, const std::string& FileName,
                                  bool AcceptAbsolute = false);

}  // namespace vedrix
