// The files EXPORT TABLE and IMPORT TABLE may touch when the statement runs
// for a client of the database server: only files inside the database's
// folder. A client names them relative to that folder; an absolute name, a
// name whose ".." parts leave the folder, and a name that reaches outside
// through a symbolic link (an existing one, or a dangling one that a create
// would follow) are refused. Names are resolved case-insensitively first, as
// the file layer will resolve them.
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
// trailing delimiter).
TConfinedFile ConfineFileToFolder(const std::string& Folder, const std::string& FileName);

}  // namespace vedrix
