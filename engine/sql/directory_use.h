// TDirectoryUse: one use of a database directory that a query opened through
// its session (the folder of a table named with a path, or a database of a
// server). The use is closed through the session when the holder goes, so
// the directory lives exactly as long as the query needs it. A holder that
// only points at a directory it did not open (the statement's own) closes
// nothing.
//
// Declare a holder before the cursor that lives on its directory: members go
// in reverse order, so the cursor is freed first.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"

namespace vedrix {

class TDirectoryUse {
 public:
  TDirectoryUse() = default;
  ~TDirectoryUse() {
    try {
      Release();
    } catch (...) {
      // Closing a directory frees its tables; a failure there has nowhere
      // to go from a destructor.
    }
  }
  TDirectoryUse(const TDirectoryUse&) = delete;
  TDirectoryUse& operator=(const TDirectoryUse&) = delete;

  // A directory opened through `Session` (its use count raised for this
  // holder); the previous one is released first.
  void Adopt(TDataSession& Session, TDataDirectory* Directory) {
    Release();
    session_ = &Session;
    directory_ = Directory;
  }
  // A directory someone else keeps open; nothing is closed for it.
  void Borrow(TDataDirectory* Directory) {
    Release();
    directory_ = Directory;
  }
  // Closes an opened use; the holder then points nowhere.
  void Release() {
    if (session_ != nullptr && directory_ != nullptr) session_->CloseDataDirectory(directory_, false);
    session_ = nullptr;
    directory_ = nullptr;
  }

  TDataDirectory* Get() const { return directory_; }

 private:
  TDataSession* session_ = nullptr;  // set when the use is to be closed
  TDataDirectory* directory_ = nullptr;
};

}  // namespace vedrix
