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
// A table sets a commit point (SetCommitPoint): the first bytes of the data
// file, its header, which the flush writes last, the rest of them first and
// their first byte (the low byte of the update stamp, which every header
// write moves) in a write of its own after them. A write of one byte is
// never cut short, so that byte tells whether the whole header landed: a
// whole journal whose saved image of the commit point starts with another
// byte than the file does belongs to a flush that finished and rolls
// nothing back. A header write that a full disk cut short, or a kill between
// the two writes, leaves the old first byte: the flush did not finish. A
// flush that finished needs no write to empty its journal; a flush that
// syncs (where the header may reach the disk before the blocks written ahead
// of it) still empties it, and so does one that left that byte as it was
// (an emptied table's stamp starts again, PassedCommitPoint): its journal
// would otherwise read as unfinished and undo the flush at the next open.
// Header writes without a journal after a finished flush move the stamp
// on; one that brought its first byte round to the saved one again shows
// in the stamp's other bytes.
//
// The caller keeps one writer at a time on a table (its write lock or its
// exclusive open); the journal itself takes no lock. The journal's file
// stays open between flushes and holds no journal to roll back except while
// a flush runs, or after one that did not finish: a commit only marks it
// empty (or leaves it to the commit point), so that the next flush writes
// over the same blocks instead of growing the file again. The last user to
// close the table deletes a journal with nothing to roll back.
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
    // The range's bytes as the file holds them, when the caller has them in
    // memory (Size bytes); nullptr: read from the file.
    const std::uint8_t* Bytes = nullptr;
  };

  // `FileName` is looked up under exactly that name (no case-blind lookup):
  // the caller makes it from the data file's name as the folder holds it.
  explicit TTableUndoJournal(std::string FileName) : file_name_(std::move(FileName)) {}
  ~TTableUndoJournal();
  TTableUndoJournal(const TTableUndoJournal&) = delete;
  TTableUndoJournal& operator=(const TTableUndoJournal&) = delete;

  const std::string& FileName() const { return file_name_; }

  // The first `Size` bytes of file 0 (of Save's `Files`) are every flush's
  // commit point (see above); 0, the default: there is none, and only
  // Commit ends a journal. Save always journals those bytes.
  void SetCommitPoint(std::int32_t Size) { commit_point_ = Size; }
  // Writes the journal of a flush about to change `Files` (a null entry is
  // a file the table lacks): every file's size, and the old bytes of
  // `Ranges[i]` of file i where they lie within that size: a range that
  // carries its bytes is saved as given, the others are read (ranges close
  // to each other in one read). `Sync` makes it durable before the flush
  // writes anything.
  void Save(std::span<TEngineFile* const> Files, std::span<const std::vector<TRange>> Ranges,
            bool Sync);
  // The flush finished: the journal is emptied (and synced with `Sync`).
  void Commit(bool Sync);
  // Whether the journal of the last Save ends by itself now that its flush
  // has written: `DataFileStart`, file 0's first bytes as the flush left
  // them, starts with another byte than the commit point's bytes that Save
  // journaled. False without a commit point, without those bytes, or when
  // the flush left that byte as it was: such a journal would read as
  // unfinished, and only Commit ends it.
  bool PassedCommitPoint(const std::uint8_t* DataFileStart) const;
  // Rolls a journal back onto `Files` (given in the order of Save) and
  // empties it; a journal cut short, or one whose flush passed its commit
  // point, is only emptied. False when nothing was rolled back. When an old
  // range cannot be written back, no file is cut to its old size and the
  // journal stays whole for the next try; the error is raised.
  // `EvenPastCommitPoint`: roll back all the same (the writer's own flush that
  // failed after its commit point's write).
  bool RollBack(std::span<TEngineFile* const> Files, bool Sync, bool EvenPastCommitPoint = false);
  // Whether a journal is not empty (a flush running elsewhere, or one that
  // did not finish, or with a commit point one that finished).
  bool Pending();
  // Whether the file holds a journal to roll back: cut short, or whole and
  // its flush not past the commit point. `DataFile` is file 0;
  // `DataFileStart`, when not null, what the caller knows it holds at its
  // start (at least the commit point's size), else it is read. One read of
  // the journal's start when there is nothing to roll back.
  bool Unfinished(TEngineFile* DataFile, const std::uint8_t* DataFileStart);
  // Cuts a file that holds no journal, only the left-overs of committed
  // ones, to nothing (the caller holds the table's write lock, so that no
  // flush writes a journal meanwhile). True when it cut.
  bool CutLeftOver();
  // Whether the file holds bytes but no journal.
  bool HasLeftOver() { return Open(false) && !HoldsJournal() && file_.GetSize() > 0; }
  // Closes the journal's file.
  void Close();
  // Closes the journal's file and deletes it when it has nothing to roll
  // back (`DataFile`: file 0, for the commit point) and no other user of the
  // table holds it open (a table's folder holds no journal once every user
  // has closed the table, unless a flush did not finish).
  void Release(TEngineFile* DataFile = nullptr);

 private:
  // Opens the journal's file, creating it with `Create`; false when it
  // does not exist.
  bool Open(bool Create);
  void Discard(bool Sync);
  // Whether the file holds a journal, whole or cut short (not empty and
  // not marked empty).
  bool HoldsJournal();
  // Whether a whole journal `image` (or its start) shows its flush past
  // the commit point: file 0's first entry saves the commit point's bytes,
  // and `DataFile` holds another first byte there now (`DataFileStart` when
  // known). False when the image does not tell.
  bool PastCommitPoint(const std::uint8_t* image, std::size_t size, TEngineFile* DataFile,
                       const std::uint8_t* DataFileStart) const;
  TEngineFile file_;
  std::string file_name_;
  std::vector<std::uint8_t> image_;
  // The commit point's bytes as the last Save journaled them (empty: none).
  std::vector<std::uint8_t> saved_point_;
  std::int32_t commit_point_ = 0;
};

}  // namespace vedrix
