// BLOB fields of an engine dataset through the BLOB stream: 0 bytes, one
// block, 1 MB, plain and compressed, read back equal after post; cancel
// keeps the old value; the stream's state checks and position rules; and
// the one-record dataset behind TVEDRIXRecord.
#include <gtest/gtest.h>

#include <cstring>

#include "../platform/db/memory_dataset.h"
#include "engine/components/table.h"
#include "engine/components/blob_stream.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/components/record_dataset.h"
#include "engine/cursor/record_layout.h"
#include "engine_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

// The same size and seed give the same bytes on every run, so a failure can be repeated. The
// 32-bit state wraps on overflow, which is well defined for unsigned values, and each byte keeps
// four bits of it, a value from 0 to 15.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    // Runs of repeated bytes so that compression has something to do.
    b = static_cast<std::uint8_t>((state >> 24) & 0x0F);
  }
  return bytes;
}

class EngineDataSetBlobTest : public EngineDataSetTest {
 protected:
  // The base SetUp has to run first because it creates db_. Row 1 starts with its three BLOB
  // fields NULL.
  void SetUp() override {
    EngineDataSetTest::SetUp();
    db_->Execute("CREATE TABLE Docs (Id INTEGER, Plain BLOB, Packed BLOB COMPRESS 6, Memo MEMO, PRIMARY KEY (Id))");
    db_->Execute("INSERT INTO Docs (Id) VALUES (1)");
  }

  // The dataset must already be in an edit. The stream is destroyed on return, so it is gone
  // before the caller posts or cancels. For empty content no Write is made: opening the stream in
  // bmWrite mode is what empties the field.
  static void WriteBlob(TDataSet& data, const char* field, const std::vector<std::uint8_t>& bytes) {
    auto stream = data.CreateBlobStream(data.FieldByName(field), TBlobStreamMode::bmWrite);
    if (!bytes.empty()) {
      EXPECT_EQ(stream->Write(bytes.data(), bytes.size()), bytes.size());
    }
  }
  // Reads in pieces of at most 70000 bytes, so that 1 MB (1048576 bytes) needs at least 15 calls
  // and crosses piece borders. The result is cut to the bytes really read; a stream that ends
  // early then shows as a shorter vector, not as trailing zeros.
  static std::vector<std::uint8_t> ReadBlob(TDataSet& data, const char* field) {
    auto stream = data.CreateBlobStream(data.FieldByName(field), TBlobStreamMode::bmRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->Size()));
    std::size_t got = 0;
    while (got < bytes.size()) {
      std::size_t n = stream->Read(bytes.data() + got, std::min<std::size_t>(bytes.size() - got, 70000));
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    return bytes;
  }
};

TEST_F(EngineDataSetBlobTest, ContentsOfEverySizeReadBackAfterPostAndCancelKeepsTheOldValue) {
  TVEDRIXTable& data = NewTable("Docs");
  data.Open();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{400}, std::size_t{1} << 20}) {
    for (const char* field : {"Plain", "Packed"}) {
      SCOPED_TRACE(std::string(field) + " " + std::to_string(size));
      std::vector<std::uint8_t> bytes = Pattern(size, static_cast<unsigned>(size) + 7);
      data.Edit();
      WriteBlob(data, field, bytes);
      data.Post();
      // Content of zero bytes is stored as NULL, so an empty BLOB and a missing one cannot be told
      // apart after a post.
      EXPECT_EQ(data.FieldByName(field).IsNull(), size == 0);
      EXPECT_EQ(ReadBlob(data, field), bytes);
      std::vector<std::uint8_t> whole;
      // The returned count is the content's length; the vector is cut to it before the comparison,
      // so the test does not depend on how large the call leaves the buffer.
      EXPECT_EQ(data.GetBlobFieldData(data.FieldByName(field).FieldNo(), whole), static_cast<int>(size));
      whole.resize(size);
      EXPECT_EQ(whole, bytes);

      // Another dataset reads the stored value.
      TVEDRIXTable& other = NewTable("Docs");
      other.Open();
      EXPECT_EQ(ReadBlob(other, field), bytes);
      other.Close();

      // A cancelled edit leaves the old value.
      data.Edit();
      // 3000 bytes match none of the tested sizes, so a cancelled write that leaked through would
      // differ in length as well as in content.
      WriteBlob(data, field, Pattern(3000, 99));
      data.Cancel();
      EXPECT_EQ(ReadBlob(data, field), bytes);
    }
  }
}

TEST_F(EngineDataSetBlobTest, StreamsOfOneEditShareTheBlobAndPositionsStayInside) {
  TVEDRIXTable& data = NewTable("Docs");
  data.Open();
  EXPECT_EQ(ErrorText([&] { data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmWrite); }),
            SNotEditingTable);
  data.FieldByName("Memo").SetReadOnly(true);
  // With the dataset in edit, the refusal below can only come from the field's read-only flag, not
  // from the state as in the check before.
  data.Edit();
  EXPECT_EQ(ErrorText([&] { data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmReadWrite); }),
            "Field 'Memo' cannot be modified");
  data.FieldByName("Memo").SetReadOnly(false);
  {
    auto first = data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmWrite);
    first->Write("hello world", 11);
  }
  {
    // The second stream sees what the first wrote; a negative position is
    // refused.
    auto second = data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(second->Size(), 11);
    EXPECT_EQ(second->Seek(11, TSeekOrigin::soBeginning), 11);
    EXPECT_EQ(ErrorText([&] { second->Seek(-1, TSeekOrigin::soBeginning); }), SNegativeBlobPosition);
    EXPECT_EQ(second->Position(), 11);
    // The write at position 11 makes the BLOB 12 bytes long, so six back from the end is position
    // 6, just after "hello ".
    second->Write("!", 1);
    EXPECT_EQ(second->Seek(-6, TSeekOrigin::soEnd), 6);
    // Truncate cuts at the current position and leaves the six bytes "hello "; SetSize(8) then
    // grows the BLOB by two zero bytes. The cast relies on the table creating its streams as
    // TVEDRIXBlobStream.
    static_cast<TVEDRIXBlobStream&>(*second).Truncate();
    second->SetSize(8);
    EXPECT_EQ(second->Size(), 8);
  }
  data.Post();
  std::vector<std::uint8_t> expected = {'h', 'e', 'l', 'l', 'o', ' ', 0, 0};
  EXPECT_EQ(ReadBlob(data, "Memo"), expected);
  // A write stream empties the BLOB even when nothing is written.
  data.Edit();
  // The reset destroys the stream at once, before Modified and Post look at the record.
  data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmWrite).reset();
  EXPECT_TRUE(data.Modified());
  data.Post();
  EXPECT_TRUE(data.FieldByName("Memo").IsNull());
}

// A seek from any origin may pass the end; a read there gets nothing and a
// write there extends the BLOB, the bytes between becoming zeros.
TEST_F(EngineDataSetBlobTest, ASeekPastTheEndIsKeptAndAWriteThereExtendsTheBlob) {
  struct TCase {
    const char* name;
    std::int64_t offset;
    TSeekOrigin origin;
  };
  // All three offsets lead to position 10 from a stream at position 2 of a 5-byte BLOB: 10 from
  // the start, 2 + 8 from the position, 5 + 5 from the end.
  const TCase cases[] = {{"from the beginning", 10, TSeekOrigin::soBeginning},
                         {"from the position", 8, TSeekOrigin::soCurrent},
                         {"from the end", 5, TSeekOrigin::soEnd}};
  TVEDRIXTable& data = NewTable("Docs");
  data.Open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An edit of its own puts the five bytes back, since the previous case left the BLOB 11 bytes
    // long.
    data.Edit();
    data.FieldByName("Memo").SetAsString("abcde");
    data.Post();
    data.Edit();
    {
      auto stream = data.CreateBlobStream(data.FieldByName("Memo"), TBlobStreamMode::bmReadWrite);
      EXPECT_EQ(stream->Seek(2, TSeekOrigin::soBeginning), 2);
      EXPECT_EQ(stream->Seek(c.offset, c.origin), 10);
      EXPECT_EQ(stream->Position(), 10);
      char got[4] = {'?', '?', '?', '?'};
      // A read past the end returns 0 and touches neither the buffer nor the position; seeking
      // alone has not changed the size either.
      EXPECT_EQ(stream->Read(got, sizeof got), 0u);
      EXPECT_EQ(got[0], '?');
      EXPECT_EQ(stream->Position(), 10);
      EXPECT_EQ(stream->Size(), 5);
      // No BLOB reaches past 2^31 - 1 bytes.
      EXPECT_EQ(ErrorText([&] { stream->Seek(std::int64_t{1} << 31, TSeekOrigin::soBeginning); }),
                SBlobPositionTooLarge);
      // The refused seek leaves the position at 10, which the write below depends on.
      EXPECT_EQ(stream->Position(), 10);
      // Writing one byte at position 10 fills positions 5 to 9 with zeros and makes both position
      // and size 11.
      EXPECT_EQ(stream->Write("z", 1), 1u);
      EXPECT_EQ(stream->Position(), 11);
      EXPECT_EQ(stream->Size(), 11);
    }
    data.Post();
    const std::vector<std::uint8_t> expected = {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 'z'};
    EXPECT_EQ(ReadBlob(data, "Memo"), expected);
    TVEDRIXTable& other = NewTable("Docs");
    other.Open();
    EXPECT_EQ(ReadBlob(other, "Memo"), expected);
    other.Close();
  }
}

TEST_F(EngineDataSetBlobTest, AFieldOfAnotherKindOfDatasetIsRefusedClearly) {
  vedrix::testing::TMemoryDataSet memory({{"Id", TFieldType::ftInteger}, {"Notes", TFieldType::ftMemo}});
  memory.AddRow({1, "x"});
  memory.Open();
  // The memory dataset is put in edit so that its state cannot be the reason for the refusal; the
  // stream's constructor raises because of the kind of dataset.
  memory.Edit();
  EXPECT_EQ(ErrorText([&] { TVEDRIXBlobStream stream(memory.FieldByName("Notes"), TBlobStreamMode::bmWrite); }),
            "Field 'Notes' does not belong to an engine dataset");
  memory.Cancel();
}

TEST_F(EngineDataSetBlobTest, TheRecordDatasetShowsOneEngineRecord) {
  db_->Execute("INSERT INTO Docs (Id, Memo) VALUES (2, 'two')");
  TVEDRIXTable& data = NewTable("Docs");
  data.Open();
  data.Last();
  // The wrapper is given pointers to these buffers, not to the cursor's own record. They must stay
  // alive and keep their size while it works on them, and the test can inspect them directly
  // afterwards.
  std::vector<std::uint8_t> record(data.Handle()->Layout().RecordSize());
  std::memcpy(record.data(), data.Handle()->CurrentRecord().data(), record.size());
  std::vector<std::uint8_t> old_record = record;
  TVEDRIXRecord wrapper;
  // 7 is simply the number RecNo reports, unrelated to the row's place in the table. The second
  // buffer is where OldValue reads from.
  wrapper.LoadRecord(data.Handle(), 7, record.data(), old_record.data(), false);
  TVEDRIXRecordDataSet& ds = wrapper.DataSet();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(wrapper.RecNo(), 7);
  EXPECT_EQ(wrapper.FieldByName("Id").AsInteger(), 2);
  std::vector<std::string> names;
  wrapper.GetFieldNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Id", "Plain", "Packed", "Memo"}));
  std::vector<std::uint8_t> memo;
  EXPECT_EQ(wrapper.GetBlobFieldData(wrapper.FieldByName("Memo").FieldNo(), memo), 3);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  ds.First();
  EXPECT_EQ(wrapper.FieldByName("Id").AsInteger(), 2);
  // Writes outside an edit are ignored; in an edit they reach the engine's
  // record; old values read the old buffer and are never written.
  wrapper.FieldByName("Id").SetAsInteger(5);
  EXPECT_EQ(wrapper.FieldByName("Id").AsInteger(), 2);
  wrapper.BeginRecordEdit();
  wrapper.FieldByName("Id").SetAsInteger(6);
  // The record dataset silently ignores a write to an old value, where a table dataset raises for
  // the same call.
  EXPECT_NO_THROW(ds.SetStateFieldValue(TDataSetState::dsOldValue, wrapper.FieldByName("Id"), 9));
  EXPECT_EQ(wrapper.FieldByName("Id").OldValue(), TVariant(2));
  wrapper.EndRecordEdit();
  EXPECT_FALSE(wrapper.IsEditingRecord());
  bool blank = true;
  std::int32_t id = 0;
  // Reads field 1, the Id, straight from the bytes of the test's buffer, which proves that the
  // edit wrote there and not into a private copy.
  data.Handle()->Layout().GetField(1, record.data(), &id, blank);
  EXPECT_EQ(id, 6);
  // Outside an edit a writing stream on the record only reads: the BLOB is
  // neither emptied nor written, as field writes there are ignored too.
  wrapper.LoadRecord(data.Handle(), 7, record.data(), old_record.data(), false);
  {
    auto stream = wrapper.CreateBlobStream(wrapper.FieldByName("Memo"), TBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Size(), 3);
    // Four bytes against the stored three: had the write gone through, both the length and the
    // text checked below would differ.
    stream->Write("xyz!", 4);
  }
  memo.clear();
  EXPECT_EQ(wrapper.GetBlobFieldData(wrapper.FieldByName("Memo").FieldNo(), memo), 3);
  EXPECT_EQ(std::string(memo.begin(), memo.begin() + 3), "two");
  // A reload shows the next record.
  std::vector<std::uint8_t> next = old_record;
  // The copy comes from the old buffer, so Id is 2 again and not the edited 6. Without an old
  // buffer, OldValue answers NULL.
  wrapper.LoadRecord(data.Handle(), 8, next.data(), nullptr, false);
  EXPECT_EQ(wrapper.RecNo(), 8);
  EXPECT_EQ(wrapper.FieldByName("Id").AsInteger(), 2);
  EXPECT_TRUE(wrapper.FieldByName("Id").OldValue().IsNull());
}

}  // namespace
}  // namespace vedrix::testing_components
