// The damaged-table rig (damaged_table_rig.h).
#include "damaged_table_rig.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

#include "engine/core/blob_file.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/table_definitions.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/index_key.h"
#include "../core/file_test_util.h"

namespace vedrix::fuzz_testing {
namespace {

// Builds one small table once, then lets each round damage copies of its files and judge how the
// engine copes. The constructor starts an engine on a scratch directory and has TState keep the
// bytes of the sound files together with the BLOB values of the live records. Run writes mutated
// copies over the table, then reads, verifies, repairs, verifies and reads again, stopping at the
// first broken rule. Engine errors are turned into results that Run weighs, while other standard
// exceptions caught in those steps fail the round. Every round starts from the same kept bytes, so
// its mutations don't build on those of earlier rounds.
constexpr const char* kTable = "Damaged";
// The position here is the file number used throughout: 0 data, 1 index, 2 BLOB. Path, pristine
// and the op % 3 of a mutation rely on this order, so changing it changes what a stored input
// damages.
constexpr const char* kExtensions[] = {".dat", ".idx", ".blb"};

// A file that cannot be opened gives an empty string, the same as an empty file; Run skips
// mutations of an empty file, because an offset modulo 0 is undefined.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation matters because a repair may have left the file longer than the bytes written now,
// and an old tail would otherwise stay behind them.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lowest byte first, whatever the machine's own order: the bytes 01 02 00 00 give 1 + 2 * 256 =
// 513. RandomMutations writes its numbers in the same order.
std::uint32_t Take32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Values that sit on the edges of counts, numbers and lengths.
constexpr std::uint32_t kEdgeValues[] = {0u, 1u, 2u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                                         0xFFFFu, 0x8000u, 7u, 64u};

TFieldDefinition Field(const std::string& name, TEngineDataType type, std::uint16_t number,
                       std::uint16_t length = 0, TEngineSubType sub_type = stNONE) {
  TFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = sub_type;
  f.Length = length;
  f.FieldNum = number;
  return f;
}

// Key fields are field numbers counted from 1, stored from slot 0 on in the order given.
TIndexDefinition Index(const std::string& name, std::vector<std::uint16_t> fields, bool unique) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  for (std::size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  return d;
}

// How a read of the whole table ended.
struct TReadOutcome {
  bool Failed = false;       // an engine error
  std::string Foreign;       // a non-engine exception: always a fault
  std::string Message;
  std::int32_t Code = 0;     // the engine error's code
};

}  // namespace

// A BLOB value of a live record of the undamaged table.
struct TKeptValue {
  std::int32_t Record = 0;  // physical record number
  std::uint16_t Field = 0;
  std::string Bytes;
  // Where the record and its slot of the value (flag, first block,
  // signature) lie in the data file.
  std::size_t RecordAt = 0;
  // Both positions count from the start of the data file, so they can index the pristine bytes and
  // the mutated copy alike.
  std::size_t SlotAt = 0;
};

// A live record's BLOB field as read: its slot and its value (nullopt: null).
struct TReadValue {
  // The raw bytes, one flag byte and then kBlobFieldSize more, kept so that they can be compared
  // with the same stretch of the pristine file.
  std::string Slot;
  std::optional<std::string> Bytes;
};

// Whether `log` names physical record `number` ("physical record # N"
// followed by anything but a digit).
bool NamesRecord(const std::string& log, std::int32_t number) {
  // The digit test after the match keeps record 1 from being found in "physical record # 12". The
  // search then goes on, since a later line may still name record 1 itself.
  const std::string name = "physical record # " + std::to_string(number);
  for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (end >= log.size() || log[end] < '0' || log[end] > '9') return true;
  }
  return false;
}

// Holds what outlasts a round: the running engine with its session and directory, and the pristine
// bytes and values that rounds compare against. Nothing here is altered by Run; only the files in
// the scratch directory are.
struct TDamagedTableRig::TState {
  TDataEngine engine;
  testing_files::TScratchDir dir;
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::string pristine[3];
  std::vector<TKeptValue> values;
  std::size_t record_length = 0;

  std::string Path(int file) const { return dir.File(std::string(kTable) + kExtensions[file]); }

  // The caller owns the cursor and has to wrap it in a unique_ptr. It is not open yet: reads call
  // OpenCursor themselves, while Check goes straight to RepairTable.
  TLocalDataCursor* NewCursor(bool exclusive) {
    auto* cursor = new TLocalDataCursor(*directory);
    cursor->SetTableName(kTable);
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Creates the table, fills eight records, deletes two, forces everything to disk and only then
  // copies the files. Six records stay live (1, 2, 4, 5, 6 and 8), with notes in five of them and
  // pictures in four, so nine values are kept for the survival check.
  void MakeTable() {
    std::vector<TFieldDefinition> fields = {
        Field("Name", dtSTRING, 1, 20), Field("Code", dtINTEGER, 2),
        Field("Serial", dtINTEGER, 3, 0, stAUTOINC), Field("Notes", dtBLOB, 4, 0, stMEMO),
        Field("Picture", dtBLOB, 5, 0, stGRAPHIC)};
    // Element 4 is field 5, Picture, as the vector counts from 0 and field numbers from 1.
    fields[4].Compression = 6;
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByCode", {2}, true);
    indexes[2] = Index("BySerial", {3}, false);
    // The full-text index covers Name and Notes, so its words come from both a plain string and a
    // memo.
    indexes[kTextIndexSlot].KeyFields[0] = 1;
    indexes[kTextIndexSlot].KeyFields[1] = 4;
    TTableParams params;
    params.BlobBlockSize = 64;
    {
      // The inner scope ends the exclusive creator before the next exclusive cursor opens the same
      // table.
      std::unique_ptr<TLocalDataCursor> creator(NewCursor(true));
      // The 2 counts the indexes in slots 1 and 2; the one in slot 0 and the full-text slot are
      // not part of it.
      creator->CreateTable(params, fields, 2, indexes, {.ReplaceExisting = true});
    }
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(true));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    const char* names[] = {"Ann", "Bob", "Cid", "Dan", "Eve", "Fay", "Gus", "Hal"};
    for (std::int32_t n = 1; n <= 8; ++n) {
      cursor->InitRecord(r.data());
      const std::int32_t code = n * 10;
      cursor->Layout().PutField(1, r.data(), names[n - 1]);
      cursor->Layout().PutField(2, r.data(), &code);
      // Records 3 and 6 get no note, so null memos occur too. The lengths vary with n: record 5
      // gets 5 * 29 % 170 = 145 letters plus " word2", 151 bytes, while record 7 wraps round to 33
      // letters plus " word1".
      if (n % 3 != 0) {
        const std::string note = std::string(static_cast<std::size_t>(n * 29 % 170), 'a' + n) +
                                 " word" + std::to_string(n % 3);
        cursor->OpenBlob(4, r.data(), 2);
        cursor->PutBlob(4, r.data(), 0, note.data(), static_cast<std::int32_t>(note.size()));
      }
      if (n % 2 == 0) {
        std::string picture;
        // The letters repeat every seven bytes, so the 300 bytes compress well, and each even
        // record has its own pattern within a cycle of seven.
        for (int i = 0; i < 300; ++i) picture += static_cast<char>((i * n) % 7 + 'A');
        cursor->OpenBlob(5, r.data(), 2);
        cursor->PutBlob(5, r.data(), 0, picture.data(), static_cast<std::int32_t>(picture.size()));
      }
      cursor->AppendRecord(r.data());
    }
    // Record 3 has neither note nor picture and record 7 has a note only, so one deletion involves
    // a BLOB value and the other does not.
    for (const std::int32_t number : {3, 7}) {
      cursor->SetCurrentRecordForChange(number);
      std::vector<std::uint8_t> current = cursor->CurrentRecord();
      cursor->DeleteRecord(current.data());
    }
    cursor->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                             .ForceDataHeader = true,
                                             .ForceIndexHeader = true,
                                             .ForceBlobHeader = true});
    // Length and offsets are copied out now because the cursor they come from is closed before
    // they are used.
    const std::size_t length = static_cast<std::size_t>(cursor->DataTable()->Headers().RecordSize());
    const std::size_t offsets[] = {cursor->Layout().GetFieldDefinitionByPos(4)->Offset,
                                   cursor->Layout().GetFieldDefinitionByPos(5)->Offset};
    // The exclusive cursor has to be gone before ReadValues opens the table shared.
    cursor.reset();
    for (int file = 0; file < 3; ++file) pristine[file] = ReadFile(Path(file));
    record_length = length;
    // Relies on the data file ending with exactly eight records of equal length, deleted ones
    // included. Record 1 starts at this position and record 4 three lengths further on. A change
    // to the number of appended records must be made here as well.
    const std::size_t first = pristine[0].size() - 8 * length;
    for (const auto& [record, fields] : ReadValues()) {
      for (std::uint16_t i = 0; i < 2; ++i) {
        if (!fields[i].Bytes.has_value()) continue;
        const std::size_t at = first + static_cast<std::size_t>(record - 1) * length;
        values.push_back({record, static_cast<std::uint16_t>(4 + i), *fields[i].Bytes, at, at + offsets[i]});
      }
    }
  }

  // BLOB fields 4 and 5 of every live record by physical record number,
  // read in physical order.
  std::map<std::int32_t, std::array<TReadValue, 2>> ReadValues() {
    // Has no catch and no limit on the number of records, so it is meant for a table that reads
    // without error: the new one, or a repaired one that ReadAll has just passed.
    std::map<std::int32_t, std::array<TReadValue, 2>> values;
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(false));
    cursor->OpenCursor();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetIndexPos(kPhysicalOrder);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      auto& fields = values[cursor->PhysicalRecordNumber()];
      for (std::uint16_t i = 0; i < 2; ++i) {
        const std::uint16_t pos = 4 + i;
        const std::size_t offset = cursor->Layout().GetFieldDefinitionByPos(pos)->Offset;
        fields[i].Slot.assign(reinterpret_cast<const char*>(r.data()) + offset, 1 + kBlobFieldSize);
        bool blank = false;
        // With no buffer to fill, the call is made for the blank flag alone. A null field keeps
        // its slot bytes, but its value stays nullopt.
        cursor->Layout().GetField(pos, r.data(), nullptr, blank);
        if (blank) continue;
        const std::int32_t size = cursor->OpenBlob(pos, r.data(), 1);
        std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
        cursor->GetBlob(pos, r.data(), 0, bytes.data(), size);
        cursor->FreeBlob(pos, r.data());
        fields[i].Bytes = std::move(bytes);
      }
    }
    return values;
  }

  std::vector<std::string> Files() const {
    return {ReadFile(Path(0)), ReadFile(Path(1)), ReadFile(Path(2))};
  }

  // Opens the table shared and reads every record through physical order
  // and every index, with every field and BLOB value.
  TReadOutcome ReadAll() {
    TReadOutcome outcome;
    try {
      std::unique_ptr<TLocalDataCursor> cursor(NewCursor(false));
      cursor->OpenCursor();
      // Damaged links could lead in a circle, so each order is cut off shortly after the number of
      // records the header claims. With 8 used the limit is 10 and the loop takes at most 11
      // records.
      const std::int32_t limit = cursor->DataTable()->Headers().PhysicalRecordsUsed() + 2;
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      std::vector<std::uint8_t> field(1024, 0);
      std::vector<std::uint8_t> blob;
      std::vector<std::uint8_t> orders = {kPhysicalOrder};
      for (std::uint8_t pos = 0; pos <= cursor->DataTable()->Headers().IndexCount(); ++pos) orders.push_back(pos);
      for (const std::uint8_t order : orders) {
        cursor->SetIndexPos(order);
        cursor->SetToBegin();
        for (std::int32_t seen = 0; seen <= limit && cursor->GetNextRecord(r.data()) == 0; ++seen) {
          for (std::uint16_t pos = 1; pos <= cursor->Layout().FieldCount(); ++pos) {
            const TFieldDefinition& f = *cursor->Layout().GetFieldDefinitionByPos(pos);
            bool blank = false;
            if (f.DataType == dtBLOB) {
              cursor->Layout().GetField(pos, r.data(), nullptr, blank);
              if (blank) continue;
              const std::int32_t size = cursor->OpenBlob(pos, r.data(), 1);
              // A negative size is taken as 0, as the cast would otherwise ask for a huge buffer.
              // The extra byte gives GetBlob a real address even for an empty value.
              blob.assign(static_cast<std::size_t>(std::max(size, 0)) + 1, 0);
              cursor->GetBlob(pos, r.data(), 0, blob.data(), size);
              cursor->FreeBlob(pos, r.data());
            } else {
              cursor->Layout().GetField(pos, r.data(), field.data(), blank);
            }
          }
        }
      }
    } catch (const EVEDRIXEngineError& e) {
      outcome.Failed = true;
      outcome.Message = e.what();
      outcome.Code = e.ErrorCode();
    } catch (const std::exception& e) {
      outcome.Foreign = e.what();
    }
    return outcome;
  }

  // Verify (or repair) through an exclusive cursor: 1 true, 0 false, -1 an
  // engine error; a non-engine exception goes to `foreign`.
  int Check(bool verify_only, std::string& foreign, std::string& log) {
    try {
      // The log belongs to the caller, so lines written before an exception are kept, and an
      // engine error adds its own line after them.
      std::unique_ptr<TLocalDataCursor> cursor(NewCursor(true));
      cursor->SetLogCallback(&log, [](void* client, const std::string& line) {
        *static_cast<std::string*>(client) += line + "\n";
      });
      return cursor->RepairTable(verify_only, false, false, false, false, false) ? 1 : 0;
    } catch (const EVEDRIXEngineError& e) {
      log += std::string("raised: ") + e.what() + "\n";
      return -1;
    } catch (const std::exception& e) {
      foreign = e.what();
      return -1;
    }
  }
};

// The order counts: settings come before Initialize, the session needs the running engine, the
// directory needs the session, and MakeTable needs the directory. The low retry counts and waits
// limit how long a round hangs on a lock it cannot get.
TDamagedTableRig::TDamagedTableRig() : state_(std::make_unique<TState>()) {
  TDataEngine& engine = state_->engine;
  engine.ChangeSettings([&](TEngineSettings& s) {
    s.WriteLockRetries = s.ReadLockRetries = s.TransLockRetries = 5;
    s.WriteLockWaitTime = s.ReadLockWaitTime = s.TransLockWaitTime = 1;
  });
  engine.Initialize("vedrix.lck");
  state_->session = StartLocalDataSession(engine);
  state_->directory = state_->session->OpenDataDirectory("db", state_->dir.Path(), false, false, false);
  state_->MakeTable();
}

// Defined here because the unique_ptr needs the complete TState to destroy it, and the header only
// declares that type.
TDamagedTableRig::~TDamagedTableRig() = default;

std::string TDamagedTableRig::Round(const std::uint8_t* data, std::size_t size) {
  return Run(data, size).Failure;
}

TDamagedRound TDamagedTableRig::Run(const std::uint8_t* data, std::size_t size) {
  TState& s = *state_;
  TDamagedRound round;
  std::string files[3] = {s.pristine[0], s.pristine[1], s.pristine[2]};
  // A mutation of a BLOB block may change a value's bytes, which no check
  // sees (only its length is kept then).
  bool blob_blocks_mutated = false;
  // Mutations apply in turn, so a later one may overwrite an earlier one. An input of 20 bytes
  // holds two, and the last 2 bytes are ignored.
  for (std::size_t at = 0; at + kMutationSize <= size; at += kMutationSize) {
    // One byte picks both file and kind. With op 7, 7 % 3 = 1 takes the index file and 7 / 3 % 4 =
    // 2 writes an edge value; a value of 13 then picks entry 13 % 10 = 3, which is 0xFFFFFFFF.
    const std::uint8_t op = data[at];
    std::string& file = files[op % 3];
    if (file.empty()) continue;
    const std::uint32_t offset = Take32(data + at + 1) % file.size();
    const std::uint32_t value = Take32(data + at + 5);
    // A four-byte write can start in the header and reach the blocks, so the last three header
    // bytes count as well. Single-byte kinds use the same cautious test.
    if (op % 3 == 2 && offset + 4 > kBlobHeaderSize) blob_blocks_mutated = true;
    switch ((op / 3) % 4) {
      case 0: file[offset] = static_cast<char>(value); break;
      // Setting the lowest bit means the XOR changes the byte every time, even when the low byte
      // of value is 0. The plain overwrite above may write what was already there.
      case 1: file[offset] = static_cast<char>(file[offset] ^ static_cast<char>(value | 1)); break;
      case 2:
      case 3: {
        const std::uint32_t word =
            (op / 3) % 4 == 2 ? kEdgeValues[value % std::size(kEdgeValues)] : value;
        // The write stops at the end of the file, so a mutation never changes a file's length.
        for (std::uint32_t i = 0; i < 4 && offset + i < file.size(); ++i) {
          file[offset + i] = static_cast<char>(word >> (8 * i));
        }
        break;
      }
    }
  }
  // All three files are written, not just the mutated ones, because the repair of the previous
  // round may have changed any of them.
  for (int file = 0; file < 3; ++file) WriteFile(s.Path(file), files[file]);

  // Returns a copy of the round as it stands, so results and logs must be stored in it before this
  // is called.
  const auto fail = [&](std::string what) {
    round.Failure = std::move(what);
    return round;
  };
  const auto all_logs = [&] { return round.VerifyLog + round.RepairLog + round.AgainLog; };
  const TReadOutcome before = s.ReadAll();
  round.ReadErrorCode = before.Code;
  round.ReadError = before.Message;
  if (!before.Foreign.empty()) return fail("reading the damaged table raised " + before.Foreign);
  std::string foreign;
  round.Verified = s.Check(true, foreign, round.VerifyLog);
  if (!foreign.empty()) return fail("verify raised " + foreign + "\n" + all_logs());
  // The rule runs one way only: verify may reject a table that happened to read without error, and
  // an engine error raised by verify is accepted too.
  if (before.Failed && round.Verified == 1) {
    return fail("verify accepted a table whose read raised '" + before.Message + "'\n" + all_logs());
  }
  // Taken after the read and the verify, so that the comparison below judges the repair alone.
  const std::vector<std::string> unrepaired = s.Files();
  round.Repaired = s.Check(false, foreign, round.RepairLog);
  if (!foreign.empty()) return fail("repair raised " + foreign + "\n" + all_logs());
  // Repair that gives up leaves the files as they were.
  if (round.Repaired != 1 && s.Files() == unrepaired) return round;
  // A repair that answers false after changing files is not failed at this point; its result must
  // still pass the verify and the read below.
  if (round.Repaired == -1) return fail("repair raised an engine error after changing the files\n" + all_logs());
  round.VerifiedAgain = s.Check(true, foreign, round.AgainLog);
  if (!foreign.empty()) return fail("verify after repair raised " + foreign + "\n" + all_logs());
  if (round.VerifiedAgain != 1) return fail("verify rejected the repaired table\n" + all_logs());
  const TReadOutcome after = s.ReadAll();
  if (!after.Foreign.empty()) return fail("reading the repaired table raised " + after.Foreign);
  if (after.Failed) return fail("reading the repaired table raised '" + after.Message + "'\n" + all_logs());
  // Every BLOB value verify did not report survives the repair: its record
  // stays live and keeps its slot, and the value reads as written unless
  // the round changed bytes of the BLOB blocks. The values of records
  // verify names, and of records the round damaged itself, are the
  // damage's.
  if (round.Verified != -1) {
    const auto repaired = s.ReadValues();
    for (const TKeptValue& kept : s.values) {
      if (NamesRecord(round.VerifyLog, kept.Record)) continue;
      // Compares the mutated bytes, not the repaired ones, with the pristine record. One changed
      // byte anywhere in the record exempts all of its values.
      if (files[0].compare(kept.RecordAt, s.record_length, s.pristine[0], kept.RecordAt, s.record_length) != 0) continue;
      const auto found = repaired.find(kept.Record);
      const TReadValue* value = found == repaired.end() ? nullptr : &found->second[static_cast<std::size_t>(kept.Field - 4)];
      // The slot must equal the pristine one byte for byte, so a repair that pointed the field at
      // another first block would count as a loss even if the value read the same.
      const bool survived =
          value != nullptr && value->Slot == s.pristine[0].substr(kept.SlotAt, 1 + kBlobFieldSize) &&
          value->Bytes.has_value() && (blob_blocks_mutated || *value->Bytes == kept.Bytes);
      if (!survived) {
        const std::string now = value == nullptr             ? "no record"
                                : !value->Bytes.has_value()  ? "null"
                                                             : std::to_string(value->Bytes->size()) + " bytes";
        return fail("repair lost the BLOB value of field " + std::to_string(kept.Field) + " of physical record # " +
                    std::to_string(kept.Record) + " (" + std::to_string(kept.Bytes.size()) + " bytes, now " + now +
                    "), which verify did not report\n" + all_logs());
      }
    }
  }
  return round;
}

// Yields 9, 18 or 27 bytes in the layout Run takes apart: op, offset, value. The draws happen in a
// fixed order, so adding or moving one changes the damage behind every seed. The distribution's
// algorithm is left to the standard library, so a seed may give other mutations on another
// platform.
std::vector<std::uint8_t> TDamagedTableRig::RandomMutations(std::mt19937& random) {
  std::vector<std::uint8_t> bytes;
  const int count = std::uniform_int_distribution<int>(1, 3)(random);
  for (int i = 0; i < count; ++i) {
    const auto op = static_cast<std::uint8_t>(random());
    // Three in four aim at the first 8 KB: the headers, the first records,
    // the root pages and the first BLOB blocks.
    const std::uint32_t offset =
        random() % 4 != 0 ? static_cast<std::uint32_t>(random() % 8192) : static_cast<std::uint32_t>(random());
    const auto value = static_cast<std::uint32_t>(random());
    bytes.push_back(op);
    // Lowest byte first, to match Take32: offset 0x1234 becomes 34 12 00 00. Offsets past the end
    // of a file are brought back into it by Run.
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(offset >> (8 * b)));
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  return bytes;
}

}  // namespace vedrix::fuzz_testing
