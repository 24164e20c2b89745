// A table of rows for the navigation and search tests: Id (integer,
// primary key), Name (string 20, may be empty = NULL), Score (integer) and
// City (string 12), with the secondary indexes ByName, ByScore (descending)
// and ByCityName. Rows are written through the table object and the
// B-tree's key inserts (of the local twin of the test's cursor, so the
// remote run writes them locally beside the server); references are
// computed from the rows themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cursor_fixture.h"
#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/text/collation.h"

namespace vedrix::navigation_testing {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

inline constexpr std::uint16_t kId = 1;
inline constexpr std::uint16_t kName = 2;
inline constexpr std::uint16_t kScore = 3;
inline constexpr std::uint16_t kCity = 4;

inline constexpr std::uint8_t kByName = 1;
inline constexpr std::uint8_t kByScore = 2;
inline constexpr std::uint8_t kByCityName = 3;

struct TRow {
  std::int32_t Id = 0;
  std::string Name;  // empty: NULL
  std::int32_t Score = 0;
  std::string City;
  std::int32_t RecordID = 0;      // assigned at insert
  std::int32_t RecordNumber = 0;  // physical number
  bool Deleted = false;
};

class NavigationTest : public CursorTest {
 public:
  // The Id of a record buffer; -1 when NULL.
  static std::int32_t IdOf(TCursorInterface& cursor, const std::uint8_t* record) {
    std::int32_t id = 0;
    bool blank = true;
    cursor.Layout().GetField(kId, record, &id, blank);
    return blank ? -1 : id;
  }

 protected:
  void CreateRowsTable(const std::string& name, std::int32_t locale = 0) {
    TIndexSlots slots;
    slots[0] = Index("", {kId}, true);
    slots[1] = Index("ByName", {kName});
    slots[2] = Index("ByScore", {kScore});
    slots[2].KeyDescendingFields[0] = true;
    slots[2].KeyDescending = true;
    slots[3] = Index("ByCityName", {kCity, kName});
    TTableParams params;
    params.LocaleID = locale;
    params.IndexPageSize = 1024;
    CreateTable(name,
                Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 20),
                          Field("Score", dtINTEGER), Field("City", dtSTRING, 12)}),
                3, slots, params);
  }

  // The usual rows: duplicates in every secondary index, some NULL names.
  static std::vector<TRow> MakeRows(std::int32_t count) {
    static const char* const kNames[] = {"Anna", "bert", "Carl", "Dora", "emil", "Fritz", "Gina",
                                         "Hans", "Ida", "Jens", "Karl", "Lena", "Mia", "Nils",
                                         "Otto", "Paul", "Rita", "Sven", "Tom", "Ute", "Zoe"};
    static const char* const kCities[] = {"Berlin", "Hamburg", "Koeln", "Bonn", "Aachen",
                                          "Dresden", "Essen"};
    std::vector<TRow> rows;
    for (std::int32_t n = 1; n <= count; ++n) {
      TRow row;
      row.Id = static_cast<std::int32_t>((std::int64_t{n} * 7919) % 100003);
      if (n % 50 != 0) row.Name = std::string(kNames[(n * 13) % 21]) + std::to_string(n % 17);
      row.Score = (n * 37) % 101;
      row.City = kCities[(n * 5) % 7];
      rows.push_back(row);
    }
    return rows;
  }

  // The record buffer of a row, built with the cursor's PutField.
  std::vector<std::uint8_t> RecordOf(TCursorInterface& cursor, const TRow& row) {
    std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize(), 0);
    cursor.Layout().PutField(kId, buffer.data(), &row.Id);
    cursor.Layout().PutField(kName, buffer.data(), row.Name.empty() ? nullptr : row.Name.c_str());
    cursor.Layout().PutField(kScore, buffer.data(), &row.Score);
    cursor.Layout().PutField(kCity, buffer.data(), row.City.c_str());
    EncodeRecordID(buffer.data(), row.RecordID);
    return buffer;
  }

  static void EncodeRecordID(std::uint8_t* buffer, std::int32_t id) {
    std::memcpy(buffer + 5, &id, 4);
  }

  // Writes the rows as new records with their keys in every index, under
  // the table write lock of `tested`'s (open, shared) table; the row helpers
  // write through its local twin.
  void InsertRows(TCursorInterface& tested, std::vector<TRow>& rows, std::size_t first = 0) {
    TLocalDataCursor& cursor = LocalTwin(tested);
    TDataTable& table = *cursor.DataTable();
    table.Locks().WriteLockTable();
    std::vector<std::unique_ptr<TIndexTree>> trees;
    for (std::uint8_t slot = 0; slot <= table.Headers().IndexCount(); ++slot) {
      trees.push_back(std::make_unique<TIndexTree>(table, slot));
    }
    for (std::size_t i = first; i < rows.size(); ++i) {
      TRow& row = rows[i];
      row.RecordID = table.Headers().GetNextRecordID();
      row.RecordNumber = table.Headers().PhysicalRecordsUsed() + 1;
      TRecord* record = nullptr;
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, row.RecordNumber, false, 0, record));
      std::vector<std::uint8_t> buffer = RecordOf(cursor, row);
      std::memcpy(record->Buffer(), buffer.data(), static_cast<std::size_t>(table.Headers().RecordSize()));
      record->SetStatus(kRecordLive);
      record->SetID(row.RecordID);
      record->SetIsDirty(true);
      table.Blocks().PutRecord(record);
      table.Headers().IncRecordCount();
      for (std::uint8_t slot = 0; slot <= table.Headers().IndexCount(); ++slot) {
        std::vector<std::uint8_t> key(trees[slot]->KeySize(), 0);
        cursor.GetIndexKeyValues(slot, buffer.data(), key.data());
        trees[slot]->AddIndexKey(key.data(), row.RecordNumber);
      }
    }
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
  }

  // Marks a row's record deleted and removes its keys.
  void DeleteRow(TCursorInterface& tested, TRow& row) {
    TLocalDataCursor& cursor = LocalTwin(tested);
    TDataTable& table = *cursor.DataTable();
    table.Locks().WriteLockTable();
    TRecord* record = nullptr;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, row.RecordNumber, false, 0, record));
    std::vector<std::uint8_t> buffer = RecordOf(cursor, row);
    for (std::uint8_t slot = 0; slot <= table.Headers().IndexCount(); ++slot) {
      TIndexTree tree(table, slot);
      std::vector<std::uint8_t> key(tree.KeySize(), 0);
      cursor.GetIndexKeyValues(slot, buffer.data(), key.data());
      tree.RemoveIndexKey(key.data());
    }
    record->SetStatus(kRecordDeleted);
    record->SetIsDirty(true);
    table.Blocks().PutRecord(record);
    table.Headers().DecRecordCount();
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
    row.Deleted = true;
  }

  // Changes a row's score (its ByScore key moves).
  void ChangeScore(TCursorInterface& tested, TRow& row, std::int32_t score) {
    TLocalDataCursor& cursor = LocalTwin(tested);
    TDataTable& table = *cursor.DataTable();
    table.Locks().WriteLockTable();
    TIndexTree tree(table, kByScore);
    std::vector<std::uint8_t> old_key(tree.KeySize(), 0), new_key(tree.KeySize(), 0);
    cursor.GetIndexKeyValues(kByScore, RecordOf(cursor, row).data(), old_key.data());
    row.Score = score;
    std::vector<std::uint8_t> buffer = RecordOf(cursor, row);
    cursor.GetIndexKeyValues(kByScore, buffer.data(), new_key.data());
    tree.UpdateIndexKey(old_key.data(), new_key.data(), row.RecordNumber);
    TRecord* record = nullptr;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, row.RecordNumber, false, 0, record));
    std::memcpy(record->Buffer(), buffer.data(), static_cast<std::size_t>(table.Headers().RecordSize()));
    record->SetIsDirty(true);
    table.Blocks().PutRecord(record);
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
  }

  // The Ids in the order of index `slot` under `locale`, live rows only.
  static std::vector<std::int32_t> Order(std::vector<TRow> rows, std::uint8_t slot,
                                         std::int32_t locale = 0) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const TRow& r) { return r.Deleted; }),
               rows.end());
    auto text = [locale](const std::string& a, const std::string& b) {
      if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
      return CompareLocaleStrings(locale, a, b, false);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) {
      switch (slot) {
        case 0:
          return a.Id < b.Id;
        case kByName:
          if (int c = text(a.Name, b.Name); c != 0) return c < 0;
          return a.RecordID < b.RecordID;
        case kByScore:
          if (a.Score != b.Score) return a.Score > b.Score;
          return a.RecordID < b.RecordID;
        case kByCityName:
          if (int c = text(a.City, b.City); c != 0) return c < 0;
          if (int c = text(a.Name, b.Name); c != 0) return c < 0;
          return a.RecordID < b.RecordID;
        default:  // physical order
          return a.RecordNumber < b.RecordNumber;
      }
    });
    std::vector<std::int32_t> ids;
    for (const TRow& r : rows) ids.push_back(r.Id);
    return ids;
  }

  // Every record from SetToBegin forward (or SetToEnd backward).
  static std::vector<std::int32_t> Walk(TCursorInterface& cursor, bool backward = false) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize(), 0);
    if (backward) {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(buffer.data()) == 0) ids.push_back(IdOf(cursor, buffer.data()));
      std::reverse(ids.begin(), ids.end());
    } else {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(IdOf(cursor, buffer.data()));
    }
    return ids;
  }

  std::int32_t CurrentId(TCursorInterface& cursor) {
    return IdOf(cursor, cursor.CurrentRecord().data());
  }

  // Creates the rows table `name` under `locale`, opens cursor_ on it and
  // inserts `rows`, which stay in rows_ with their RecordIDs and numbers.
  void Open(const std::string& name, std::int32_t locale, std::vector<TRow> rows) {
    CreateRowsTable(name, locale);
    cursor_.reset(NewCursor(name));
    cursor_->OpenCursor();
    rows_ = std::move(rows);
    InsertRows(*cursor_, rows_);
    cursor_->ForceRefresh();
  }

  std::unique_ptr<TCursorInterface> cursor_;  // on the table Open made
  std::vector<TRow> rows_;                    // the rows Open inserted
};

}  // namespace vedrix::navigation_testing
