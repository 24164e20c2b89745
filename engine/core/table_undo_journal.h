// The undo journal of a table's flushes, "<table>.und" beside its files.
//
// A flush writes blocks and headers of up to three files, and a process may
// die (or a write fail on a full disk) after any of those writes. Before the
// first write of a flush the journal receives, whole, each file's size and
// the old bytes of every range the flush overwrites in place; deleting the
// journal after the last write is the flush's commit point. A whole journal
// found afterwards belongs to a flush that did not finish: rolling it back
// writes the old bytes back and cuts each file to its old size, which gives
// the files as they were before that flush. A journal cut short was never
// followed by a write to the files, and is ignored.
//
// The caller keeps one writer at a time on a table (its write lock or its
// exclusive open); the journal itself takes no lock. The journal's file
// stays open between flushes and holds no journal except while a flush
// runs, or after one that did not finish: a commit only marks it empty, so
// that the next flush writes over the same blocks instead of growing the
// file again. The last user to close the table deletes an empty journal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"

namespace vedrix {

// The extension of the undo journal.
inline constexpr const char* kUndoJournalExtension = ".und";
// The marker of an index build's backups (the table object's build undo).
inline constexpr const char* kBuildMarkerExtension = ".unb";

class TTableUndoJournal {
 public:
  // A range of one file that a flush is about to overwrite.
  struct TRange {
    std::int64_t Offset = 0;
    std::int32_t Size = 0;
  };

  explicit TTableUndoJournal(std::string FileName) : file_name_(std::move(FileName)) {}
  ~TTableUndoJournal();
  TTableUndoJournal(const TTableUndoJournal&) = delete;
  TTableUndoJournal& operator=(const TTableUndoJournal&) = delete;

  const std::string& FileName() const { return file_name_; }

  // Writes the journal of a flush about to change `Files` (a null entry is
  // a file the table lacks): every file's size, and the old bytes of
  // `Ranges[i]` of file i where they lie within that size. `Sync` makes it
  // durable before the flush writes anything.
  void Save(std::span<TEngineFile* const> Files, std::span<const std::vector<TRange>> Ranges,
            bool Sync);
  // The flush finished: the journal is emptied (and synced with `Sync`).
  void Commit(bool Sync);
  // Rolls a journal back onto `Files` (given in the order of Save) and
  // empties it; a journal cut short is only emptied. False when there was
  // none.
  bool RollBack(std::span<TEngineFile* const> Files, bool Sync);
  // Whether a journal is not empty (a flush running elsewhere, or one that
  // did not finish).
  bool Pending();
  // Cuts a file that holds no journal, only the left-overs of committed
  // ones, to nothing (the caller holds the table's write lock, so that no
  // flush writes a journal meanwhile). True when it cut.
  bool CutLeftOver();
  // Whether the file holds bytes but no journal.
  bool HasLeftOver() { return Open(false) && !HoldsJournal() && file_.GetSize() > 0; }
  // Closes the journal's file.
  void Close();
  // Closes the journal's file and deletes it when it is empty and no other
  // user of the table holds it open (a table's folder holds no journal once
  // every user has closed the table, unless a flush did not finish).
  void Release();

 private:
  // Opens the journal's file, creating it with `Create`; false when it
  // does not exist.
  bool Open(bool Create);
  void Discard(bool Sync);
  // Whether the file holds a journal, whole or cut short (not empty and
  // not marked empty).
  bool HoldsJournal();
  TEngineFile file_;
  std::string file_name_;
  std::vector<std::uint8_t> image_;
};

}  // namespace vedrix
