// A table of numbered rows whose text is derived from the row's number and
// version, so that a reader can tell a torn record from a whole one; and the
// writer side of the process tests that change such a table under a
// reader: a command loop run in a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"

namespace vedrix::cursor_testing {

namespace versioned_rows {

using Record = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kNumber = 1;
inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint16_t kText = 3;

// The text a record of `number` carries in `version`: a record whose text
// does not match its number and version is torn.
inline std::string TextOf(std::int32_t number, std::int32_t version) {
  return std::to_string(number * 7919 + version * 104729) + "/" + std::to_string(version) + "/" +
         std::string(static_cast<std::size_t>(40 + number % 50), static_cast<char>('a' + version));
}

inline void Fill(TLocalDataCursor& cursor, Record& r, std::int32_t number, std::int32_t version) {
  cursor.Layout().PutField(kNumber, r.data(), &number);
  cursor.Layout().PutField(kVersion, r.data(), &version);
  cursor.Layout().PutField(kText, r.data(), TextOf(number, version).c_str());
}

inline void Append(TLocalDataCursor& cursor, std::int32_t number, std::int32_t version) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(r.data());
  Fill(cursor, r, number, version);
  cursor.AppendRecord(r.data());
}

// Reads `cursor` from its start and hands each row's number and version to
// `visit`, every row checked for a torn text (a failure names the record).
template <class TVisit>
void ForEachWholeRow(TLocalDataCursor& cursor, TVisit visit) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(r.data()) == 0) {
    std::int32_t number = 0;
    std::int32_t version = 0;
    std::vector<char> text(200, 0);
    bool blank = true;
    cursor.Layout().GetField(kNumber, r.data(), &number, blank);
    cursor.Layout().GetField(kVersion, r.data(), &version, blank);
    cursor.Layout().GetField(kText, r.data(), text.data(), blank);
    EXPECT_EQ(std::string(text.data()), TextOf(number, version)) << "torn record " << number;
    visit(number, version);
  }
}

// Creates table `name` in `path` with rows 1..`records`, all at version 0,
// the number as the primary key.
inline void CreateTable(TDataEngine& engine, const std::string& path, const std::string& name,
                        std::int32_t records) {
  TLocalDataSession* session = StartLocalDataSession(engine);
  TDataDirectory* directory = session->OpenDataDirectory("db", path, false, false, false);
  {
    TLocalDataCursor creator(*directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Number", dtINTEGER), Field("Version", dtINTEGER), Field("Text", dtSTRING, 120)});
    TIndexSlots slots{};
    slots[0] = Index("", {1}, true);
    creator.CreateTable(TTableParams{}, fields, 0, slots, {.OpenAfterCreate = true});
    for (std::int32_t n = 1; n <= records; ++n) Append(creator, n, 0);
  }
  session->CloseDataDirectory(directory, false);
}

// The writer's changes: record `changed` (a physical number, which is its
// Number) to version `version`, record `deleted` gone, record `inserted`
// new.
inline void Change(TLocalDataCursor& cursor, std::int32_t changed, std::int32_t version, std::int32_t deleted,
                   std::int32_t inserted) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.SetCurrentRecordForChange(changed);
  cursor.BeginEdit(r.data(), false);
  Fill(cursor, r, changed, version);
  cursor.ModifyRecord(r.data());
  cursor.SetCurrentRecordForChange(deleted);
  cursor.BeginEdit(r.data(), false);
  cursor.DeleteRecord(r.data());
  Append(cursor, inserted, 0);
}

// The writer process: answers 'r' when its table is open, then runs the
// commands it receives until a 0: 'p' tries a change with hardly any
// waiting and answers 'b' when the write lock was refused ('w' when it got
// in); 's' and 'l' make their changes (rows 10/20/601 and 400/450/602) and
// answer 'd'.
inline int RunWriter(TDataEngine& engine, const std::string& path, const std::string& table, bool strict,
                     test::TChildChannel& channel) {
  TTableUser user(engine, path, table, strict);
  channel.Send('r');
  for (char command = channel.Receive(); command != 0; command = channel.Receive()) {
    if (command == 'p') {
      engine.ChangeSettings([&](TEngineSettings& s) { s.WriteLockRetries = 2; });
      const std::int32_t code = CodeOf([&] { Change(*user.cursor, 300, 9, 301, 900); });
      engine.ChangeSettings([&](TEngineSettings& s) { s.WriteLockRetries = 200; });
      user.cursor->CancelRecord();
      channel.Send(code == VEDRIX_WRITELOCK ? 'b' : 'w');
    } else if (command == 's') {
      Change(*user.cursor, 10, 1, 20, 601);
      channel.Send('d');
    } else if (command == 'l') {
      Change(*user.cursor, 400, 2, 450, 602);
      channel.Send('d');
    }
  }
  return 0;
}

}  // namespace versioned_rows

}  // namespace vedrix::cursor_testing
