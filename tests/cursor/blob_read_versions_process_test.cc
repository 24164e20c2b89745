// Readers without locks against writers of BLOBs, in real processes and
// many short runs: each BLOB a reader gets is matched against every version
// that record's field ever had, so that a value is either one whole version
// or a fault (bytes of two versions, of another record, or of a block a
// reader followed after it went to another chain).
//
// The writers change a memo and a compressed graphic of the same record in
// one modify (both values and the Version field derive from the record's
// Number and its version), delete records and insert new ones whose slots
// and chains are those of deleted records. The readers read every record and
// then its two BLOBs one after the other, without any lock of their own, half
// of them with strict change detection.
//
// What a run may show, besides whole values of the record's own version: a
// BLOB of a later version than the record's fields (the record changed
// between the record read and the BLOB read: the open follows the stored
// record), and so the two BLOBs of one record from two versions; 8708 for a
// record deleted meanwhile. What it must never show: a BLOB that is no whole
// version of its record, or one older than the record's fields.
//
// The short version runs in every test run; VEDRIX_LONG_TESTS=1 runs many
// more and longer runs with more writers. Each prints what it saw.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using cursor_testing::TTableUser;
using Record = std::vector<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kNumber = 1;
constexpr std::uint16_t kVersion = 2;
constexpr std::uint16_t kMemo = 3;
constexpr std::uint16_t kGraphic = 4;
constexpr std::int32_t kStartRecords = 12;

// The value of BLOB field `field` of record `number` in `version`: 8-byte
// units naming field, record, version and the unit's place, cut to a length
// that changes with the version (so chains grow and shrink).
Bytes ValueOf(std::uint16_t field, std::int32_t number, std::int32_t version) {
  const std::size_t length = 90 + static_cast<std::size_t>((number * 31 + version * 57 + field * 13) % 500);
  Bytes value(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t unit = i / 8;
    switch (i % 8) {
      case 0: value[i] = static_cast<std::uint8_t>(field); break;
      case 1: value[i] = static_cast<std::uint8_t>(number); break;
      case 2: value[i] = static_cast<std::uint8_t>(number >> 8); break;
      case 3: value[i] = static_cast<std::uint8_t>(version); break;
      case 4: value[i] = static_cast<std::uint8_t>(version >> 8); break;
      case 5: value[i] = static_cast<std::uint8_t>(version >> 16); break;
      case 6: value[i] = static_cast<std::uint8_t>(unit); break;
      default: value[i] = static_cast<std::uint8_t>(unit >> 8); break;
    }
  }
  return value;
}

// The version a value read for `field` of `number` is whole in, or -1.
std::int32_t VersionOf(const Bytes& value, std::uint16_t field, std::int32_t number) {
  if (value.size() < 8) return -1;
  const std::int32_t version = value[3] | (value[4] << 8) | (value[5] << 16);
  return value == ValueOf(field, number, version) ? version : -1;
}

// What a read value holds, for the report of a fault: the distinct
// (field, record, version) of its units and its length.
std::string Describe(const Bytes& value) {
  std::vector<std::string> seen;
  for (std::size_t at = 0; at + 8 <= value.size(); at += 8) {
    const std::string unit = "f" + std::to_string(value[at]) + "/n" +
                             std::to_string(value[at + 1] | (value[at + 2] << 8)) + "/v" +
                             std::to_string(value[at + 3] | (value[at + 4] << 8) | (value[at + 5] << 16));
    if (seen.empty() || seen.back() != unit) seen.push_back(unit);
  }
  std::string text = std::to_string(value.size()) + " bytes:";
  for (const std::string& s : seen) text += " " + s;
  return text;
}

std::int32_t IntField(TLocalDataCursor& cursor, const Record& r, std::uint16_t field) {
  std::int32_t value = 0;
  bool blank = true;
  cursor.Layout().GetField(field, r.data(), &value, blank);
  return value;
}

void WriteValues(TLocalDataCursor& cursor, Record& r, std::int32_t number, std::int32_t version) {
  cursor.Layout().PutField(kNumber, r.data(), &number);
  cursor.Layout().PutField(kVersion, r.data(), &version);
  for (const std::uint16_t field : {kMemo, kGraphic}) {
    const Bytes value = ValueOf(field, number, version);
    cursor.OpenBlob(field, r.data(), 2);
    cursor.TruncateBlob(field, r.data(), 0);
    cursor.PutBlob(field, r.data(), 0, value.data(), static_cast<std::int32_t>(value.size()));
  }
}

// What the readers of one run saw.
struct TTally {
  std::int64_t Records = 0;
  std::int64_t Blobs = 0;
  std::int64_t Torn = 0;          // no whole version of the record's field
  std::int64_t Older = 0;         // a whole version older than the record's fields
  std::int64_t Later = 0;         // a whole version later than the record's fields
  std::int64_t MixedPairs = 0;    // memo and graphic of one record from two versions
  std::int64_t Gone = 0;          // 8708: the record was deleted meanwhile
  std::int64_t LockWaits = 0;     // a read lock not granted in time
  std::int64_t OtherErrors = 0;
  std::string Faults;             // the first faults, described

  void Add(const TTally& o) {
    Records += o.Records;
    Blobs += o.Blobs;
    Torn += o.Torn;
    Older += o.Older;
    Later += o.Later;
    MixedPairs += o.MixedPairs;
    Gone += o.Gone;
    LockWaits += o.LockWaits;
    OtherErrors += o.OtherErrors;
    if (Faults.size() < 2000) Faults += o.Faults;
  }
  void Save(const std::string& path) const {
    std::ofstream out(path);
    out << Records << ' ' << Blobs << ' ' << Torn << ' ' << Older << ' ' << Later << ' ' << MixedPairs << ' ' << Gone
        << ' ' << LockWaits << ' ' << OtherErrors << '\n'
        << Faults;
  }
  static TTally Load(const std::string& path) {
    TTally t;
    std::ifstream in(path);
    in >> t.Records >> t.Blobs >> t.Torn >> t.Older >> t.Later >> t.MixedPairs >> t.Gone >> t.LockWaits >>
        t.OtherErrors;
    std::stringstream rest;
    rest << in.rdbuf();
    t.Faults = rest.str();
    return t;
  }
};

class BlobReadVersionsTest : public ::testing::Test {
 protected:
  BlobReadVersionsTest() { cursor_testing::InitializeProcessTestEngine(engine_); }

  void CreateDocs() {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
    {
      TLocalDataCursor creator(*directory);
      creator.SetTableName("Docs");
      creator.SetExclusive(true);
      std::vector<TFieldDefinition> fields =
          Numbered({Field("Number", dtINTEGER), Field("Version", dtINTEGER), Field("Memo", dtBLOB, 0, stMEMO),
                    Field("Graphic", dtBLOB, 0, stGRAPHIC)});
      fields[3].Compression = 6;
      TIndexSlots slots{};
      slots[0] = Index("", {1}, true);
      TTableParams params;
      params.BlobBlockSize = 64;  // values span many blocks
      creator.CreateTable(params, fields, 0, slots, {.ReplaceExisting = true, .OpenAfterCreate = true});
      for (std::int32_t n = 1; n <= kStartRecords; ++n) {
        Record r(creator.Layout().RecordSize(), 0);
        creator.InitRecord(r.data());
        WriteValues(creator, r, n, 0);
        creator.AppendRecord(r.data());
      }
    }
    session->CloseDataDirectory(directory, false);
  }

  // A writer for `run_for` once the parent says go: mostly a modify of a
  // random record to its next version, now and then a delete or an insert
  // under a Number of its own.
  int Writer(int w, std::chrono::milliseconds run_for, test::TChildChannel& channel) {
    TTableUser user(engine_, dir_.Path(), "Docs", w % 2 == 1, w % 3 == 0 ? lpOptimistic : lpPessimistic);
    TLocalDataCursor& cursor = *user.cursor;
    channel.Send('r');
    if (channel.Receive() != 'g') return 2;
    const auto until = std::chrono::steady_clock::now() + run_for;
    std::mt19937 random(static_cast<std::uint32_t>(w * 7919 + ::getpid()));
    std::int32_t next_number = 1000 * (w + 1);
    Record r(cursor.Layout().RecordSize(), 0);
    while (std::chrono::steady_clock::now() < until) {
      const std::uint32_t pick = random() % 20;
      const std::int32_t code = CodeOf([&] {
        if (pick == 0) {
          cursor.InitRecord(r.data());
          WriteValues(cursor, r, next_number++, 0);
          cursor.AppendRecord(r.data());
          return;
        }
        cursor.Refresh();
        const std::int32_t used = cursor.DataTable()->Headers().PhysicalRecordsUsed();
        const std::int32_t number = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(used));
        cursor.SetCurrentRecordForChange(number);
        if (pick == 1 && cursor.TotalRecordCount() > kStartRecords / 2) {
          if (cursor.GetCurrentRecord(r.data()) == 0) cursor.DeleteRecord(r.data());
          return;
        }
        cursor.BeginEdit(r.data(), true);
        WriteValues(cursor, r, IntField(cursor, r, kNumber), IntField(cursor, r, kVersion) + 1);
        cursor.ModifyRecord(r.data());
      });
      if (code == 0) continue;
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      // A lost race (the record changed or went) or a lock not granted in
      // time is part of the game; anything else is not.
      const bool lock_refused = (code >= VEDRIX_LOCKREADLOCK && code <= VEDRIX_TRANSUNLOCK) ||
                                code == VEDRIX_LOCKED || code == VEDRIX_RECLOCKFAILED;
      if (code != VEDRIX_KEYORRECDELETED && code != VEDRIX_NOCURRREC && !lock_refused) {
        std::fprintf(stderr, "writer %d: error %d\n", w, code);
        return 11;
      }
    }
    return 0;
  }

  // A reader for `run_for` once the parent says go: every record, then its
  // memo and its graphic, each matched against the record's versions.
  int Reader(int reader, std::chrono::milliseconds run_for, const std::string& report, test::TChildChannel& channel) {
    TTableUser user(engine_, dir_.Path(), "Docs", reader % 2 == 1);
    TLocalDataCursor& cursor = *user.cursor;
    channel.Send('r');
    if (channel.Receive() != 'g') return 2;
    const auto until = std::chrono::steady_clock::now() + run_for;
    TTally tally;
    Record r(cursor.Layout().RecordSize(), 0);
    Bytes value;
    while (std::chrono::steady_clock::now() < until) {
      const std::int32_t code = CodeOf([&] {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(r.data()) == 0) {
          ++tally.Records;
          const std::int32_t number = IntField(cursor, r, kNumber);
          const std::int32_t version = IntField(cursor, r, kVersion);
          std::int32_t seen[2] = {-1, -1};
          for (const std::uint16_t field : {kMemo, kGraphic}) {
            const std::int32_t blob_code = CodeOf([&] {
              const std::int32_t size = cursor.OpenBlob(field, r.data(), 1);
              value.assign(static_cast<std::size_t>(size), 0);
              cursor.GetBlob(field, r.data(), 0, value.data(), size);
              cursor.FreeBlob(field, r.data());
            });
            if (blob_code == VEDRIX_KEYORRECDELETED) {
              ++tally.Gone;
              cursor.FreeAllBlobs(true);
              break;
            }
            if ((blob_code >= VEDRIX_LOCKREADLOCK && blob_code <= VEDRIX_TRANSUNLOCK) || blob_code == VEDRIX_LOCKED) {
              ++tally.LockWaits;
              cursor.FreeAllBlobs(true);
              break;
            }
            if (blob_code != 0) {
              ++tally.OtherErrors;
              if (tally.Faults.size() < 1000) {
                tally.Faults += "error " + std::to_string(blob_code) + " reading field " + std::to_string(field) +
                                " of record " + std::to_string(number) + "\n";
              }
              cursor.FreeAllBlobs(true);
              break;
            }
            ++tally.Blobs;
            const std::int32_t found = VersionOf(value, field, number);
            seen[field - kMemo] = found;
            std::string fault;
            if (found < 0) {
              ++tally.Torn;
              fault = "torn";
            } else if (found < version) {
              ++tally.Older;
              fault = "older";
            } else if (found > version) {
              ++tally.Later;
            }
            if (!fault.empty() && tally.Faults.size() < 1000) {
              tally.Faults += fault + ": record " + std::to_string(number) + " v" + std::to_string(version) +
                              " field " + std::to_string(field) + ": " + Describe(value) + "\n";
            }
          }
          if (seen[0] >= 0 && seen[1] >= 0 && seen[0] != seen[1]) ++tally.MixedPairs;
        }
      });
      if ((code >= VEDRIX_LOCKREADLOCK && code <= VEDRIX_TRANSUNLOCK) || code == VEDRIX_LOCKED) {
        ++tally.LockWaits;
      } else if (code != 0) {
        ++tally.OtherErrors;
        if (tally.Faults.size() < 1000) tally.Faults += "error " + std::to_string(code) + "\n";
      }
    }
    tally.Save(report);
    return 0;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
};

TEST_F(BlobReadVersionsTest, EveryBlobAReaderGetsIsOneWholeVersionOfItsRecord) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int runs = long_run ? 100 : 6;
  const auto run_for = std::chrono::milliseconds(long_run ? 2000 : 800);
  const int writers = long_run ? 6 : 4;
  const int readers = 2;
  TTally total;
  for (int run = 0; run < runs; ++run) {
    CreateDocs();
    std::vector<std::unique_ptr<test::TChildProcess>> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(std::make_unique<test::TChildProcess>(
          [&, w](test::TChildChannel& channel) { return Writer(w, run_for, channel); }));
    }
    for (int reader = 0; reader < readers; ++reader) {
      const std::string report = dir_.File("reader" + std::to_string(reader) + ".txt");
      std::filesystem::remove(report);
      children.push_back(std::make_unique<test::TChildProcess>([&, reader, report](test::TChildChannel& channel) {
        return Reader(reader + run, run_for, report, channel);
      }));
    }
    // Every child has its table open before the run's time starts.
    for (auto& child : children) ASSERT_EQ(child->Receive(), 'r') << "run " << run;
    for (auto& child : children) child->Send('g');
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0) << "run " << run;
    for (int reader = 0; reader < readers; ++reader) {
      total.Add(TTally::Load(dir_.File("reader" + std::to_string(reader) + ".txt")));
    }
    if (HasFailure()) break;
  }
  std::printf("%d runs of %lld ms, %d writers, %d readers: %lld records and %lld BLOBs read; "
              "%lld BLOBs no whole version, %lld older than their record; %lld later than their record, "
              "%lld records whose memo and graphic come from two versions, %lld records deleted meanwhile, "
              "%lld read lock waits given up, %lld other errors\n",
              runs, static_cast<long long>(run_for.count()), writers, readers, static_cast<long long>(total.Records),
              static_cast<long long>(total.Blobs), static_cast<long long>(total.Torn),
              static_cast<long long>(total.Older), static_cast<long long>(total.Later),
              static_cast<long long>(total.MixedPairs), static_cast<long long>(total.Gone),
              static_cast<long long>(total.LockWaits), static_cast<long long>(total.OtherErrors));
  EXPECT_GT(total.Blobs, 0);
  EXPECT_EQ(total.Torn, 0) << total.Faults;
  EXPECT_EQ(total.Older, 0) << total.Faults;
  EXPECT_EQ(total.OtherErrors, 0) << total.Faults;
}

}  // namespace
}  // namespace vedrix
