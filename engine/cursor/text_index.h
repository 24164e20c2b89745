// The full-text index of a table: one 68-byte key per distinct word, field
// and record in index slot 31 ("Sys Text"), kept in step with every record
// change of the cursor, and what table maintenance (verify and repair,
// optimise and empty, alter) needs of it.
//
// Word key (kTextKeySize bytes):
//   0       flag byte, always 1
//   1-2     the field number, big-endian
//   3-63    the word, at most 61 bytes, upper-cased under the table locale,
//           zero-padded
//   64-67   the record's RecordID in integer key form
// The tree entry's number is the record's physical record number. Keys
// compare bytes 0-2 and 64-67 by value and the word under the table
// locale's collation (key_compare.h).
//
// Which values give words: every key field of slot 31 in order; a string
// field its text when it is not null, a memo field (BLOB subtype 22) its
// text - the value of the BLOB buffer the record holds open, else the value
// stored in its chain. Each text first passes the engine's text filter hook
// and is split under the table's word rules (TLocalDataCursor's
// TextStopWords, TextSpaceChars, TextIncludeChars); stop words give no key.
//
// A table whose slot 31 has no key fields has no full-text index: every
// operation below then does nothing (RecordKeys answers no key).
//
// Thread-compatible: one thread at a time (the cursor's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/lib/text/locale_string_list.h"

namespace vedrix {

class TLocalDataCursor;

// The key layout above.
inline constexpr std::int32_t kTextKeySize = 68;
inline constexpr std::int32_t kTextKeyFieldOffset = 1;
inline constexpr std::int32_t kTextKeyWordOffset = 3;
inline constexpr std::int32_t kTextKeyWordSize = 61;
inline constexpr std::int32_t kTextKeyRecordIDOffset = 64;

// A word key (kTextKeySize bytes).
using TTextWordKey = std::vector<std::uint8_t>;

// The key of `Word` (cut to 61 bytes and upper-cased under LocaleID) in
// field FieldNum of the record with RecordID.
TTextWordKey BuildTextWordKey(std::int32_t LocaleID, std::uint16_t FieldNum, std::string_view Word,
                              std::int32_t RecordID);

// The full-text index of one open cursor's table. Changes run under the
// caller's table write lock (or exclusive use) like every index change;
// reads go through the cursor's read path.
class TTextIndex {
 public:
  // REQUIRES: the cursor is open and outlives this object.
  explicit TTextIndex(TLocalDataCursor& Cursor);

  // Whether slot 31 has key fields.
  bool HasFields() const;
  // Whether field FieldNum is one of slot 31's key fields.
  bool FieldHasTextIndex(std::uint16_t FieldNum) const;

  // The word keys the record produces, sorted in index order, each once.
  // Memo values come from the BLOB buffers the record holds open, else from
  // their chains (8963 for a damaged chain). With Other (the other image of
  // a change) the fields whose stored bytes are the same in both images are
  // left out: they give the same keys on both sides.
  std::vector<TTextWordKey> RecordKeys(const std::uint8_t* RecordBuffer,
                                       const std::uint8_t* Other = nullptr);
  // The words one field value gives, after the text filter hook, without
  // stop words; each word's object is its buffer offset, or with
  // Occurrences its count.
  void FieldWords(const std::string& FieldName, std::string_view Value, TLocaleStringList& Words,
                  bool Occurrences = false);

  // Adds every key of the stored record RecordNumber (repair rebuild,
  // alter). A key already present raises 9729 and adds nothing of this
  // record.
  void AddRecordKeys(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
  // Removes every key of the record that the index holds.
  void RemoveRecordKeys(const std::uint8_t* RecordBuffer);
  // Whether every key of the record is in the index pointing at
  // RecordNumber (verify).
  bool VerifyRecordKeys(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
  // Every key currently in the index, in index order with its record
  // number (tests, verify).
  std::vector<std::pair<TTextWordKey, std::int32_t>> AllKeys();
  // Removes every word key; the index is empty afterwards.
  void Empty();
  // Empties the index, then adds the keys of every live record.
  void Rebuild();

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
