// A table for the maintenance tests (empty, optimise, copy, alter): Stock
// with a unique primary index on Number, a non-unique index on Name, a
// unique index on Code, a memo field with BLOB contents of several block
// lengths, and helpers that take a table's live records apart for
// comparison and verify every index tree.
//
// The table is made and its files are checked through local cursors in
// both runs; the cursors a test runs its operation on come from NewCursor
// and go to the loopback server in the remote run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/btree/btree.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix::cursor_testing {

// One live record as the tests compare it.
struct TRecordImage {
  std::int32_t RecordID = 0;
  std::string Hash;    // 16 bytes
  std::string Fields;  // the stored field area (BLOB slots left out)
  std::vector<std::string> Blobs;
  bool operator==(const TRecordImage&) const = default;
};
using TTableImage = std::map<std::int32_t, TRecordImage>;  // by RecordID

class MaintenanceTest : public CursorTest {
 protected:
  static constexpr std::uint16_t kName = 1;
  static constexpr std::uint16_t kNumber = 2;
  static constexpr std::uint16_t kCode = 3;
  static constexpr std::uint16_t kNotes = 4;

  static std::vector<TFieldDefinition> StockFields() {
    return Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER),
                     Field("Code", dtINTEGER), Field("Notes", dtBLOB, 0, stMEMO)});
  }

  // Stock with `count` records, every third one deleted again; with
  // `params` carrying word rules a full-text index over Name and Notes.
  void MakeStock(const std::string& name, std::int32_t count, TTableParams params = {}) {
    TIndexSlots indexes{};
    indexes[0] = Index("", {kNumber}, true);
    indexes[1] = Index("ByName", {kName});
    indexes[2] = Index("ByCode", {kCode}, true);
    if (params.TextStopWords) indexes[kTextIndexSlot] = Index("", {kName, kNotes});
    params.BlobBlockSize = 128;
    std::vector<TFieldDefinition> fields = StockFields();
    std::unique_ptr<TLocalDataCursor> creator(NewLocalCursor(name, true));
    creator->CreateTable(params, fields, 2, indexes, {.ReplaceExisting = true});
    creator.reset();
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor(name, true));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    for (std::int32_t n = 1; n <= count; ++n) {
      cursor->InitRecord(r.data());
      const std::string text = "item " + std::to_string((n * 37) % 101);
      const std::int32_t code = 1000 - n;
      cursor->Layout().PutField(kName, r.data(), text.c_str());
      cursor->Layout().PutField(kNumber, r.data(), &n);
      cursor->Layout().PutField(kCode, r.data(), &code);
      if (n % 4 != 0) {
        std::string body(static_cast<std::size_t>(n * 53 % 700), static_cast<char>('a' + n % 26));
        // A few words for the full-text tests.
        body += " word" + std::to_string(n % 7) + " common";
        cursor->OpenBlob(kNotes, r.data(), 2);
        cursor->PutBlob(kNotes, r.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
      }
      cursor->AppendRecord(r.data());
    }
    for (std::int32_t n = 3; n <= count; n += 3) {
      cursor->SetCurrentRecordForChange(n);
      cursor->BeginEdit(r.data(), false);
      cursor->DeleteRecord(r.data());
    }
    cursor->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                             .ForceDataHeader = true,
                                             .ForceIndexHeader = true,
                                             .ForceBlobHeader = true});
  }

  // The live records of `cursor` (open) by RecordID, in physical order.
  static TTableImage Image(TLocalDataCursor& cursor) {
    TTableImage image;
    const std::uint8_t position = cursor.IndexPos();
    cursor.SetIndexPos(kPhysicalOrder);
    std::vector<std::uint8_t> r(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      TRecordImage rec;
      rec.RecordID = TRecordLayout::GetRecordID(r.data());
      rec.Hash.assign(reinterpret_cast<const char*>(r.data()) + kRecordHashOffset, kMD5DigestSize);
      std::vector<std::uint8_t> fields(r.begin() + 25, r.end());
      for (std::uint16_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
        const TFieldDefinition& f = *cursor.Layout().GetFieldDefinitionByPos(pos);
        if (f.DataType != dtBLOB) continue;
        std::fill_n(fields.begin() + (f.Offset - 25) + 1, f.DataSize, 0);
        std::string value;
        if (r[f.Offset] != 0) {
          const std::int32_t size = cursor.OpenBlob(pos, r.data(), 1);
          value.resize(static_cast<std::size_t>(size));
          cursor.GetBlob(pos, r.data(), 0, value.data(), size);
          cursor.FreeBlob(pos, r.data());
        }
        rec.Blobs.push_back(value);
      }
      rec.Fields.assign(fields.begin(), fields.end());
      image[rec.RecordID] = rec;
    }
    cursor.SetIndexPos(position);
    return image;
  }

  TTableImage ImageOf(const std::string& name) {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor(name));
    cursor->OpenCursor();
    return Image(*cursor);
  }

  // Every index tree of the open cursor's table checks out.
  static void ExpectTreesVerify(TLocalDataCursor& cursor) {
    TDataTable& table = *cursor.DataTable();
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      TIndexTree tree(table, pos, &cursor);
      EXPECT_TRUE(tree.VerifyTree(table.Headers().RecordCount())) << "index " << int{pos};
    }
  }

  // The full-text keys of the open cursor's table without their record
  // numbers, and whether every live record's keys are in place.
  static std::vector<TTextWordKey> TextKeys(TLocalDataCursor& cursor) {
    std::vector<TTextWordKey> keys;
    for (auto& [key, number] : TTextIndex(cursor).AllKeys()) keys.push_back(key);
    return keys;
  }
  static void ExpectTextKeysInPlace(TLocalDataCursor& cursor) {
    TDataTable& table = *cursor.DataTable();
    std::vector<std::uint8_t> r;
    for (std::int32_t n = 1; n <= table.Headers().PhysicalRecordsUsed(); ++n) {
      cursor.SetIndexPos(kPhysicalOrder);
      TRecordPin pin;
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, n, TReadRequest{}, pin));
      if (pin->Status() == kRecordDeleted) continue;
      r.assign(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
      pin.Release();
      r.resize(cursor.Layout().RecordSize(), 0);
      EXPECT_TRUE(TLocalCursorTestAccess(cursor).VerifyRecordTextWords(r.data(), n)) << "record " << n;
    }
  }

  // Runs `check` on a local cursor of the table `cursor` has open: the
  // cursor itself when it is local, else a local cursor of its own for the
  // length of the check (the table must not be open exclusively).
  void WithLocalOf(TCursorInterface& cursor, const std::function<void(TLocalDataCursor&)>& check) {
    if (auto* local = dynamic_cast<TLocalDataCursor*>(&cursor)) {
      check(*local);
      return;
    }
    WithLocal(cursor.TableName(), check);
  }
  void ExpectTreesVerifyOf(TCursorInterface& cursor) {
    WithLocalOf(cursor, [](TLocalDataCursor& local) { ExpectTreesVerify(local); });
  }

  // Runs `check` on a local cursor open on the closed table `name`: what
  // the files hold, whichever run made them.
  void WithLocal(const std::string& name, const std::function<void(TLocalDataCursor&)>& check) {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor(name));
    cursor->OpenCursor();
    check(*cursor);
  }

  // Every index tree of the closed table checks out, and so does the
  // table's verify (records, hashes, RecordIDs, BLOB chains, counters, keys).
  void ExpectTreesVerify(const std::string& name) {
    WithLocal(name, [](TLocalDataCursor& cursor) { ExpectTreesVerify(cursor); });
    std::unique_ptr<TCursorInterface> verifier(NewCursor(name, true));
    std::string findings;
    verifier->SetLogCallback(&findings, [](void* data, const std::string& line) {
      *static_cast<std::string*>(data) += line + "\n";
    });
    const bool valid = verifier->RepairTable(true, false, false, true, false, false);
    EXPECT_TRUE(valid) << findings;
  }

  // Process tests close the fixture's directory before they fork (a child
  // must not inherit open table or lock files) and open it again after.
  void CloseDirectory() {
    session_->CloseDataDirectory(directory_, false);
    directory_ = nullptr;
  }
  void ReopenDirectory() {
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  }

  // The progress reports of a callback, in order.
  static void RecordProgress(void* data, std::uint16_t percent) {
    static_cast<std::vector<int>*>(data)->push_back(percent);
  }

  std::int64_t FileSize(const std::string& file) {
    return static_cast<std::int64_t>(FileBytes(FilePath(file)).size());
  }
};

}  // namespace vedrix::cursor_testing
