// Verify and repair of a table whose data header names the wrong BLOB block
// size: the BLOB file's header and the chains the records point at show the
// real one, verify reports the header, repair takes the size from the BLOB
// file and keeps every value; where the BLOB file does not show one size,
// repair refuses and changes nothing.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Lines = std::vector<std::string>;

void CollectLog(void* client, const std::string& text) { static_cast<Lines*>(client)->push_back(text); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PatchInt32(std::string& bytes, std::size_t at, std::int32_t value) {
  std::uint8_t word[4];
  EncodeInt32(word, value);
  bytes.replace(at, 4, reinterpret_cast<const char*>(word), 4);
}

constexpr std::int32_t kBlockSize = 256;
constexpr std::size_t kBlockSizeAt = 51;       // in the data file's header
constexpr std::size_t kEndingBlockAt = 29;     // in the BLOB file's header
constexpr const char* kWrongSize = "Invalid BLOB block size in table header";
constexpr const char* kUnknownSize = "BLOB block size in table header does not match the BLOB file";

// Album: 1 Name (string 10, primary index), 2 Notes (memo), 3 Picture
// (graphic, compressed); 60 records, every one with a note, every even one
// with a picture of random bytes: 90 BLOB values of one to several blocks
// of 256 bytes.
class BlobBlockSizeRepairTest : public CursorTest {
 protected:
  static constexpr int kRecords = 60;

  void MakeAlbum(bool enciphered) {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    TTableParams params;
    params.BlobBlockSize = kBlockSize;
    if (enciphered) {
      params.Encrypted = true;
      params.Password = "secret";
      session_->AddPassword("secret");
    }
    std::vector<TFieldDefinition> fields = Numbered(
        {Field("Name", dtSTRING, 10), Field("Notes", dtBLOB, 0, stMEMO), Field("Picture", dtBLOB, 0, stGRAPHIC)});
    fields[2].Compression = 6;
    CreateTable("Album", fields, 0, indexes, params);
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Album", true));
    cursor->OpenCursor();
    std::mt19937 random(4711);
    for (int n = 1; n <= kRecords; ++n) {
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      cursor->InitRecord(r.data());
      const std::string name = "R" + std::to_string(n);
      cursor->Layout().PutField(1, r.data(), name.c_str());
      std::string note;
      for (int i = 0; i < n * 37 % 700 + 1; ++i) note += static_cast<char>('a' + (n + i) % 26);
      cursor->OpenBlob(2, r.data(), 2);
      cursor->PutBlob(2, r.data(), 0, note.data(), static_cast<std::int32_t>(note.size()));
      std::string picture;
      if (n % 2 == 0) {
        for (int i = 0; i < 200 + n * 13; ++i) picture += static_cast<char>(random() % 7 == 0 ? 0 : random());
        cursor->OpenBlob(3, r.data(), 2);
        cursor->PutBlob(3, r.data(), 0, picture.data(), static_cast<std::int32_t>(picture.size()));
      }
      cursor->AppendRecord(r.data());
      values_.push_back(name + "|" + note + "|" + picture);
    }
    record_length_ = static_cast<std::size_t>(cursor->DataTable()->Headers().RecordSize());
    notes_offset_ = cursor->DataTable()->Headers().GetFieldDefinitionByNumber(2)->Offset;
    cursor.reset();
    for (const char* extension : {".dat", ".idx", ".blb"}) pristine_.push_back(FileBytes(Path(extension)));
  }

  std::string Path(const std::string& extension) const { return FilePath("Album" + extension); }

  std::vector<std::string> Files() const {
    return {FileBytes(Path(".dat")), FileBytes(Path(".idx")), FileBytes(Path(".blb"))};
  }

  // The lines of one verify or repair between its start and completion
  // lines; `result` -1 when it raised, with the error's code in `code`.
  Lines Run(bool verify_only, int& result, std::int32_t* code = nullptr) {
    Lines log;
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Album", true));
    cursor->SetLogCallback(&log, CollectLog);
    try {
      result = cursor->RepairTable(verify_only, false, false, false, false, false) ? 1 : 0;
    } catch (const EVEDRIXEngineError& e) {
      result = -1;
      if (code != nullptr) *code = e.ErrorCode();
      return log;
    }
    return Lines(log.begin() + 1, log.end() - 1);
  }

  // Every record's name and BLOB values, read in physical order.
  std::vector<std::string> Values() {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Album"));
    cursor->OpenCursor();
    std::vector<std::string> values;
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetIndexPos(kPhysicalOrder);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      char name[16] = {};
      bool blank = false;
      cursor->Layout().GetField(1, r.data(), name, blank);
      std::string row = name;
      for (std::uint16_t field : {2, 3}) {
        std::string value;
        cursor->Layout().GetField(field, r.data(), nullptr, blank);
        if (!blank) {
          const std::int32_t size = cursor->OpenBlob(field, r.data(), 1);
          value.assign(static_cast<std::size_t>(size), '\0');
          cursor->GetBlob(field, r.data(), 0, value.data(), size);
          cursor->FreeBlob(field, r.data());
        }
        row += "|" + value;
      }
      values.push_back(row);
    }
    return values;
  }

  // The records (of kRecords) whose name and BLOB values read back as
  // written.
  int RecordsKept() {
    const std::vector<std::string> values = Values();
    int kept = 0;
    for (std::size_t i = 0; i < values.size() && i < values_.size(); ++i) kept += values[i] == values_[i] ? 1 : 0;
    return kept;
  }

  std::vector<std::string> values_;
  std::vector<std::string> pristine_;
  std::size_t record_length_ = 0;
  std::size_t notes_offset_ = 0;
};

TEST_F(BlobBlockSizeRepairTest, RepairTakesTheBlockSizeFromTheBlobFileAndKeepsEveryValue) {
  MakeAlbum(false);
  ASSERT_EQ(RecordsKept(), kRecords);
  for (const std::int32_t damaged : {128, 200, 248, 255, 264, 384, 512, 1024, 4096, 65536}) {
    SCOPED_TRACE(damaged);
    std::string data = pristine_[0];
    PatchInt32(data, kBlockSizeAt, damaged);
    WriteBytes(Path(".dat"), data);
    WriteBytes(Path(".idx"), pristine_[1]);
    WriteBytes(Path(".blb"), pristine_[2]);
    int result = -2;
    EXPECT_EQ(Run(true, result), Lines{kWrongSize});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Files()[0] == data) << "verify wrote the data file";
    EXPECT_EQ(Run(false, result), Lines{std::string(kWrongSize) + ", error fixed"});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Run(true, result), Lines{});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(DecodeInt32(reinterpret_cast<const std::uint8_t*>(Files()[0].data()) + kBlockSizeAt), kBlockSize);
    EXPECT_EQ(Files()[2].size(), pristine_[2].size());
    EXPECT_EQ(RecordsKept(), kRecords);
  }
}

TEST_F(BlobBlockSizeRepairTest, EncipheredBlocksShowTheirSizeToo) {
  MakeAlbum(true);
  std::string data = pristine_[0];
  PatchInt32(data, kBlockSizeAt, 512);
  WriteBytes(Path(".dat"), data);
  int result = -2;
  EXPECT_EQ(Run(true, result), Lines{kWrongSize});
  EXPECT_EQ(Run(false, result), Lines{std::string(kWrongSize) + ", error fixed"});
  EXPECT_EQ(Run(true, result), Lines{});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(RecordsKept(), kRecords);
}

// Where the BLOB file does not show one block size, verify says the header's
// does not match, and repair refuses with 8961 before it changes any file.
TEST_F(BlobBlockSizeRepairTest, RepairRefusesWhenTheBlobFileShowsNoSingleSize) {
  MakeAlbum(false);
  struct TCase {
    const char* What;
    std::int32_t DamagedSize;
    // The BLOB header's block count (0: as it is).
    std::int32_t EndingBlock;
    // A record whose first BLOB slot is pointed at its neighbour's chain.
    int MisdirectedRecord;
  };
  const TCase cases[] = {
      // The BLOB header's block count damaged as well: no size it gives
      // reads the chains.
      {"count damaged too", 512, 7, 0},
      // The count is no count at all.
      {"count negative", 1024, -5, 0},
      // The header's count gives 256, but one chain does not start where
      // its record says: the file contradicts itself.
      {"one chain contradicts", 128, 0, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> files = pristine_;
    PatchInt32(files[0], kBlockSizeAt, c.DamagedSize);
    if (c.EndingBlock != 0) PatchInt32(files[2], kEndingBlockAt, c.EndingBlock);
    if (c.MisdirectedRecord != 0) {
      // Record N's Notes slot: first block at +1 of the field's flag byte,
      // copied from record N + 1 (a chain with another signature).
      const std::size_t length = record_length_;
      const std::size_t first = files[0].size() - kRecords * length;
      const std::size_t at = first + static_cast<std::size_t>(c.MisdirectedRecord - 1) * length + notes_offset_ + 1;
      files[0].replace(at, 4, files[0].substr(at + length, 4));
    }
    WriteBytes(Path(".dat"), files[0]);
    WriteBytes(Path(".idx"), files[1]);
    WriteBytes(Path(".blb"), files[2]);
    int result = -2;
    const Lines verified = Run(true, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::count(verified.begin(), verified.end(), kUnknownSize), 1) << testing::PrintToString(verified);
    std::int32_t code = 0;
    const Lines repaired = Run(false, result, &code);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, VEDRIX_HEADERCORRUPT);
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), std::string(kUnknownSize) + ", error cannot be fixed"), 1)
        << testing::PrintToString(repaired);
    EXPECT_TRUE(Files() == files) << "repair changed the files";
  }
}

}  // namespace
}  // namespace vedrix
