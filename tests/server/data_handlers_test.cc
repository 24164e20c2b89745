// The main server's data handlers through a real connection: databases and
// their rights, cursors, record reads and blocks, changes, filters, and
// the refusals of ids, counts and names a client must not get away with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "data_handler_rig.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/pack.h"
#include "engine/lib/error_codes.h"

namespace vedrix::test {
namespace {

// Sends data requests over logged-in client sessions and checks the results both in the replies
// and through people_, a local cursor on the same table that does not pass through the server's
// handlers. Requests are packed and replies unpacked item by item, so the order of the Pack and
// Unpack calls is part of what is tested. A positioned request sends back the cursor state held in
// the client's State, which is why tests store the state from one reply before they build the next
// request. Refusals are collected as error codes with ErrorOf, often followed by a record count to
// show that the table was left alone.
class DataHandlersTest : public DataHandlerRig {
 protected:
  TDataClient& Alice() {
    // The session is made on first use and kept, so later calls in a test share one connection and
    // one State. As a member of the derived class it is also destroyed before the rig closes its
    // local session and server.
    if (!alice_) alice_ = std::make_unique<TDataClient>(rig_, "alice", "secret");
    return *alice_;
  }
  // Opens Shop and People for `client`; returns the cursor id.
  std::int32_t OpenPeople(TDataClient& client) {
    // The directory id stays in shop_ for tests that open more cursors, run transactions or close
    // the directory. Another call opens the directory again and overwrites it.
    shop_ = client.OpenDirectory("Shop");
    return client.OpenCursor(shop_, "People", BookmarkSize());
  }
  // One unpacked block reply. Result is 0 or an engine code such as VEDRIX_EOF, which can come
  // together with records. Bookmarks holds the bookmarks back to back, BookmarkSize() bytes
  // apiece, in the order of Numbers.
  struct TBlock {
    std::uint16_t Result = 0;
    std::int32_t Count = 0;
    std::vector<std::int32_t> Numbers;
    std::vector<std::uint8_t> Bookmarks;
  };
  // Serves the block requests that take just a cursor and a count. The absolute and bookmark
  // variants carry further items before the count and are packed by hand where they are tested.
  TBlock ReadBlock(TDataClient& client, TRequestCode code, std::int32_t cursor, std::int32_t count) {
    TMessageReader& reply = client.Call(code, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackInt32(count);
    });
    TBlock block;
    block.Result = reply.UnpackWord();
    // The state has to be unpacked here in any case to reach the count behind it; storing it also
    // keeps the client's position current.
    client.State = UnpackCursorInfo(reply, BookmarkSize());
    block.Count = reply.UnpackInt32();
    const auto records = reply.UnpackRaw();
    EXPECT_EQ(records.size(), RecordSize() * static_cast<std::size_t>(block.Count));
    // A failed size check above does not end the test, so the loop takes whole records only and
    // never reads past a short reply.
    for (std::size_t i = 0; i + RecordSize() <= records.size(); i += RecordSize()) {
      block.Numbers.push_back(NumberOf(records.data() + i));
    }
    const auto bookmarks = reply.UnpackRaw();
    block.Bookmarks.assign(bookmarks.begin(), bookmarks.end());
    return block;
  }

  // The parameter items of Name and Number.
  void PackParamFields(TMessageWriter& w, const std::string& name, std::int32_t number) {
    // A parameter item is a flag byte followed by the value: 1 means a value is present, 0 a null.
    // The text is padded with zeros to the field's DataSize, and the name must fit in that size
    // because the copy below is not bounded.
    std::vector<std::uint8_t> text(1u + people_->Layout().GetFieldDefinitionByPos(kName)->DataSize, 0);
    text[0] = 1;
    std::memcpy(text.data() + 1, name.data(), name.size());
    w.Pack(text.data(), text.size());
    // The flag and the four bytes of the integer in the machine's own order: on a little-endian
    // machine 999 goes out as 01 E7 03 00 00.
    std::uint8_t value[5] = {1};
    std::memcpy(value + 1, &number, 4);
    w.Pack(value, 5);
  }
  // A whole parameter record with a null memo.
  void PackParamRecord(TMessageWriter& w, const std::string& name, std::int32_t number) {
    PackParamFields(w, name, number);
    // A memo takes two items, a nine-byte head and the data. The null memo still sends its empty
    // data item, so the number of items per record stays the same.
    const std::uint8_t blob[9] = {0};
    w.Pack(blob, 9);
    w.Pack(nullptr, 0);
  }

  std::unique_ptr<TDataClient> alice_;
  std::int32_t shop_ = 0;
};

TEST_F(DataHandlersTest, OpensADatabaseOnlyWhenTheUserMayReadIt) {
  TDataClient& alice = Alice();
  // The database was added as "Shop"; the lower-case name must find it too.
  EXPECT_NE(alice.OpenDirectory("shop"), 0);
  EXPECT_EQ(ErrorOf([&] { alice.OpenDirectory("Nowhere"); }), VEDRIX_REMOTENODB);
  // This user can log in but was given no right on Shop. The expected code is the one for a
  // database that does not exist, so the answer does not reveal that Shop is there.
  rig_.Configuration().AddUser("stranger", "pw", "", false, 100);
  TDataClient stranger(rig_, "stranger", "pw");
  EXPECT_EQ(ErrorOf([&] { stranger.OpenDirectory("Shop"); }), VEDRIX_REMOTENODB);
}

TEST_F(DataHandlersTest, OnlyTheFirstCursorOnATableGetsItsDescription) {
  TDataClient& alice = Alice();
  OpenPeople(alice);
  EXPECT_TRUE(alice.DescriptionSent);
  EXPECT_EQ(alice.State.RecordCount, kPeople);
  // This second cursor belongs to the same session and directory. OpenCursor sets DescriptionSent
  // by comparing the reply's size with the fixed tail, so false means that the reply held nothing
  // but the state and the index position.
  alice.OpenCursor(shop_, "People", BookmarkSize());
  EXPECT_FALSE(alice.DescriptionSent);
}

TEST_F(DataHandlersTest, RecordBlocksReturnWhatTheTableHolds) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  // 100 records are asked for and the table has 30, so the block comes back with the end-of-file
  // code and all 30 records.
  TBlock first = ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 100);
  EXPECT_EQ(first.Result, VEDRIX_EOF);
  ASSERT_EQ(first.Count, kPeople);
  for (std::int32_t n = 0; n < kPeople; ++n) EXPECT_EQ(first.Numbers[static_cast<std::size_t>(n)], n + 1);
  EXPECT_EQ(first.Bookmarks.size(), BookmarkSize() * kPeople);

  // 10 of 30 records fill the block before the end is reached, so the result is 0 this time.
  TBlock chunk = ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 10);
  EXPECT_EQ(chunk.Result, 0);
  EXPECT_EQ(chunk.Numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The request carries no position. The server goes on from where its own cursor stands after the
  // block of ten, which gives 11 to 13.
  TBlock next = ReadBlock(alice, REQUEST_READNEXTRECORDBLOCK, cursor, 3);
  EXPECT_EQ(next.Numbers, (std::vector<std::int32_t>{11, 12, 13}));
  // The last block is still in ascending order, so the highest number, 30, stands at its back.
  TBlock last = ReadBlock(alice, REQUEST_READLASTRECORDBLOCK, cursor, 2);
  EXPECT_EQ(last.Numbers.size(), 2u);
  EXPECT_EQ(last.Numbers.back(), kPeople);
}

TEST_F(DataHandlersTest, NextRecordsStopAtTheFirstFailure) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  alice.Call(REQUEST_SETTORECNO, [&](TMessageWriter& w) {
    w.PackInt32(cursor);
    // Record 29 leaves exactly one successor: of the five steps asked for below, the first reaches
    // 30 and the second fails.
    w.PackInt32(kPeople - 1);
  });
  // The next request sends this state as its position, so without this line it would start from
  // the state stored when the cursor was opened.
  alice.State = UnpackCursorInfo(alice.Session().Reply(), BookmarkSize());
  TMessageReader& reply = alice.Call(REQUEST_GETNEXTRECORD, [&](TMessageWriter& w) {
    alice.PackPosition(w, cursor);
    w.PackInt32(5);
  });
  EXPECT_EQ(reply.UnpackWord(), 0);
  // The state is unpacked just to move the reader on to the record behind it.
  UnpackCursorInfo(reply, BookmarkSize());
  EXPECT_EQ(NumberOf(reply.UnpackRaw().data()), kPeople);
  EXPECT_EQ(reply.UnpackWord(), VEDRIX_EOF);
  UnpackCursorInfo(reply, BookmarkSize());
  // The failed step carries a record item as well. Once it is skipped, an empty rest proves that
  // the reply holds two entries and not five.
  reply.SkipUnpack();
  EXPECT_EQ(reply.RemainingReplySize(), 0u);
}

TEST_F(DataHandlersTest, AppendAndTransactionsChangeTheSharedTable) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  // Number has a unique index holding 1 to 30, so callers must pass numbers outside that range and
  // a new one each time.
  const auto append = [&](std::int32_t number) {
    const std::vector<std::uint8_t> record = RecordOf("New", number);
    alice.Call(REQUEST_APPENDRECORD, [&](TMessageWriter& w) {
      alice.PackPosition(w, cursor);
      w.Pack(record.data(), record.size());
      w.PackBoolean(true);
      // The count of BLOB entries that follow; with 0 the request ends here.
      w.PackInt32(0);
    });
    // Each append sends the stored state as its position, so the state has to be renewed before
    // the next one.
    alice.State = UnpackCursorInfo(alice.Session().Reply(), BookmarkSize());
  };
  append(100);
  EXPECT_EQ(LocalCount(), kPeople + 1);
  EXPECT_EQ(alice.State.RecordCount, kPeople + 1);

  alice.Call(REQUEST_STARTTRANS, [&](TMessageWriter& w) {
    w.PackInt32(shop_);
    // No table names follow. A count of 1 would be followed by one name, as in the test of table
    // names below.
    w.PackInt32(0);
  });
  append(101);
  alice.Call(REQUEST_ROLLBACKTRANS, [&](TMessageWriter& w) { w.PackInt32(shop_); });
  // The append of 101 is undone with the transaction while 100, added before it began, stays: 30 +
  // 1 = 31.
  EXPECT_EQ(LocalCount(), kPeople + 1);
}

TEST_F(DataHandlersTest, AppendWritesTheBlobTheClientSends) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  std::vector<std::uint8_t> record = RecordOf("Blobby", 77);
  // Open the empty memo for writing: the record comes back naming the
  // server's BLOB buffer.
  TMessageReader& opened = alice.Call(REQUEST_OPENBLOB, [&](TMessageWriter& w) {
    w.PackInt32(cursor);
    w.PackWord(kNotes);
    w.Pack(record.data(), record.size());
    w.PackByte(2);
    w.PackBoolean(false);
  });
  const auto named = opened.UnpackRaw();
  record.assign(named.begin(), named.end());
  // The new record has no memo yet, so the opened BLOB has length 0.
  EXPECT_EQ(opened.UnpackInt32(), 0);
  std::int32_t slot = 0;
  bool blank = false;
  people_->Layout().GetField(kNotes, record.data(), &slot, blank);
  // A negative value in the memo field names an open buffer. The append request lists the same
  // buffer by its positive number, so -1 in the record would be sent as 1.
  ASSERT_LT(slot, 0);
  const std::string text(5000, 'x');
  alice.Call(REQUEST_APPENDRECORD, [&](TMessageWriter& w) {
    alice.PackPosition(w, cursor);
    w.Pack(record.data(), record.size());
    w.PackBoolean(true);
    // One BLOB entry follows: the buffer's number, a flag, the size and then the bytes themselves.
    w.PackInt32(1);
    w.PackInt32(-slot);
    w.PackBoolean(true);
    w.PackInt32(static_cast<std::int32_t>(text.size()));
    w.PackString(text);
  });
  // The append came through the server, so the local cursor is refreshed before it searches for
  // the record.
  people_->Refresh();
  std::vector<std::uint8_t> key(people_->IndexDescription().KeySize);
  std::vector<std::uint8_t> stored(RecordSize());
  // The primary index is on Number alone, so a record with an empty name is enough to build the
  // search key.
  std::vector<std::uint8_t> probe = RecordOf("", 77);
  people_->GetKeyValues(probe.data(), key.data());
  ASSERT_TRUE(people_->Find(true, key.data(), 1, false, 0, stored.data()));
  // The BLOB has to be open before GetBlob can copy from it, and FreeBlob below lets it go again.
  // The expected length is the full 5000 bytes sent.
  ASSERT_EQ(people_->OpenBlob(kNotes, stored.data(), 1), static_cast<std::int32_t>(text.size()));
  std::string read(text.size(), '\0');
  people_->GetBlob(kNotes, stored.data(), 0, read.data(), static_cast<std::int32_t>(read.size()));
  people_->FreeBlob(kNotes, stored.data());
  EXPECT_EQ(read, text);
}

// Every change a read-only user asks for is refused with 11288 and leaves
// the table as it was; the same request by a user with the rights works.
TEST_F(DataHandlersTest, ReadOnlyUserIsRefusedEveryChange) {
  TDataClient reader(rig_, "reader", "pw");
  const std::int32_t shop = reader.OpenDirectory("Shop");
  const std::int32_t cursor = reader.OpenCursor(shop, "People", BookmarkSize());
  // The delete and update cases need a record that really exists, with its bookmark, so that the
  // missing right is the reason left for the refusal. ReadBlock does not help here, as it keeps
  // the numbers and drops the raw record.
  std::vector<std::uint8_t> current(RecordSize());
  {
    TMessageReader& reply = reader.Call(REQUEST_READFIRSTRECORDBLOCK, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackInt32(1);
    });
    reply.UnpackWord();
    reader.State = UnpackCursorInfo(reply, BookmarkSize());
    reply.UnpackInt32();
    const auto bytes = reply.UnpackRaw();
    current.assign(bytes.begin(), bytes.end());
  }
  const std::vector<std::uint8_t> fresh = RecordOf("Intruder", 999);
  const auto param_record = [&](TMessageWriter& w) { PackParamRecord(w, "Intruder", 999); };
  // Name appears in the failure trace. The packing functions capture the test's local variables by
  // reference, so they must run while those variables are still alive.
  struct TCase {
    const char* Name;
    TRequestCode Code;
    std::function<void(TMessageWriter&)> Pack;
  };
  const std::vector<TCase> cases = {
      {"append", REQUEST_APPENDRECORD,
       [&](TMessageWriter& w) {
         reader.PackPosition(w, cursor);
         w.Pack(fresh.data(), fresh.size());
         w.PackBoolean(true);
         w.PackInt32(0);
       }},
      {"modify", REQUEST_MODIFYRECORD,
       [&](TMessageWriter& w) {
         reader.PackPosition(w, cursor);
         w.Pack(fresh.data(), fresh.size());
         w.PackBoolean(true);
         w.PackBoolean(true);
         w.PackInt32(0);
       }},
      {"delete", REQUEST_DELETERECORD,
       [&](TMessageWriter& w) {
         reader.PackPosition(w, cursor);
         w.Pack(current.data(), current.size());
         w.PackBoolean(true);
       }},
      {"add block", REQUEST_ADDRECORDBLOCK,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         // The add and update blocks start with the cursor, a whole record and a bookmark; the new
         // values follow as parameter items.
         w.Pack(fresh.data(), fresh.size());
         w.Pack(reader.State.Bookmark.data(), reader.State.Bookmark.size());
         param_record(w);
       }},
      {"update block", REQUEST_UPDATERECORDBLOCK,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         w.Pack(current.data(), current.size());
         w.Pack(reader.State.Bookmark.data(), reader.State.Bookmark.size());
         param_record(w);
       }},
      {"delete block", REQUEST_DELETERECORDBLOCK,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         // The number of records in the block; one record and one bookmark follow to match it.
         w.PackInt32(1);
         w.Pack(current.data(), current.size());
         w.Pack(reader.State.Bookmark.data(), reader.State.Bookmark.size());
       }},
      {"start transaction", REQUEST_STARTTRANS,
       [&](TMessageWriter& w) {
         w.PackInt32(shop);
         w.PackInt32(0);
       }},
      {"lock table", REQUEST_LOCKTABLE, [&](TMessageWriter& w) { w.PackInt32(cursor); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf([&] { reader.Call(c.Code, c.Pack); }), VEDRIX_REMOTENOTAUTH);
    // The count is compared after every request, so a change that slipped through is reported
    // under the name of its case.
    EXPECT_EQ(LocalCount(), kPeople);
  }
  // The number 1 is still there, unchanged.
  std::vector<std::uint8_t> probe = RecordOf("", 1), key(people_->IndexDescription().KeySize),
                            stored(RecordSize());
  // An unchanged count would not reveal a modified record, so the stored name is read back:
  // "Intruder" in place of "P1" would mean that an update went through.
  people_->GetKeyValues(probe.data(), key.data());
  ASSERT_TRUE(people_->Find(true, key.data(), 1, false, 0, stored.data()));
  // Room for the 20 characters of the field and the terminating zero.
  char name[21] = {};
  bool blank = false;
  people_->Layout().GetField(kName, stored.data(), name, blank);
  EXPECT_STREQ(name, "P1");

  // The block requests themselves work for a user with the rights.
  TDataClient& alice = Alice();
  const std::int32_t own = OpenPeople(alice);
  // This is the same packing as in the refused "add block" case. That it succeeds here shows that
  // the refusal came from the rights and not from a malformed request.
  alice.Call(REQUEST_ADDRECORDBLOCK, [&](TMessageWriter& w) {
    w.PackInt32(own);
    w.Pack(fresh.data(), fresh.size());
    w.Pack(alice.State.Bookmark.data(), alice.State.Bookmark.size());
    param_record(w);
  });
  EXPECT_EQ(LocalCount(), kPeople + 1);
}

// Names that leave the database's folder are refused by every request that
// takes one, although the table they reach exists.
TEST_F(DataHandlersTest, TableNamesStayInsideTheDatabaseFolder) {
  TScratchFolder outside;
  TDataDirectory* secret = local_->OpenDataDirectory("Secret", outside.Path().string(), false, false, false);
  CreatePeople(*secret, "Secret");
  // The local session has no more use for this directory, and the rig's destructor closes only its
  // own.
  local_->CloseDataDirectory(secret, false);
  // All three files of the table are linked under one name, so that "Linked" looks like a complete
  // table of the database folder.
  std::filesystem::create_symlink(outside.Path() / "Secret.dat", data_.Path() / "Linked.dat");
  std::filesystem::create_symlink(outside.Path() / "Secret.idx", data_.Path() / "Linked.idx");
  std::filesystem::create_symlink(outside.Path() / "Secret.blb", data_.Path() / "Linked.blb");
  std::filesystem::create_symlink(outside.Path(), data_.Path() / "away");

  TDataClient& alice = Alice();
  const std::int32_t shop = alice.OpenDirectory("Shop");
  // The cursor stays without a table, so the same id can be used for the open request with every
  // name.
  const std::int32_t cursor = alice.CreateCursor(shop);
  // Both scratch folders lie side by side in the temporary directory, so one step up and down
  // again, as in "../vedrix-config-abc123/Secret", reaches the other one.
  const std::string relative = "../" + outside.Path().filename().string() + "/Secret";
  // The four ways out are an absolute path, a path with "..", a link in place of the table's files
  // and a link in place of a folder.
  for (const std::string& name :
       {(outside.Path() / "Secret").string(), relative, std::string("Linked"), std::string("away/Secret")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
                  w.PackInt32(cursor);
                  w.PackString(name);
                  w.PackBoolean(false);
                  w.PackBoolean(false);
                });
              }),
              VEDRIX_REMOTENOTAUTH);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_GETDATAHEADER, [&](TMessageWriter& w) {
                  w.PackInt32(cursor);
                  w.PackString(name);
                });
              }),
              VEDRIX_REMOTENOTAUTH);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_TABLEEXISTS, [&](TMessageWriter& w) {
                  w.PackInt32(shop);
                  w.PackString(name);
                });
              }),
              VEDRIX_REMOTENOTAUTH);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_STARTTRANS, [&](TMessageWriter& w) {
                  w.PackInt32(shop);
                  // One table name follows, so the transaction's table list is checked as well.
                  w.PackInt32(1);
                  w.PackString(name);
                });
              }),
              VEDRIX_REMOTENOTAUTH);
  }
  // A plain name of the folder still works.
  TMessageReader& exists = alice.Call(REQUEST_TABLEEXISTS, [&](TMessageWriter& w) {
    w.PackInt32(shop);
    // The table was created as "People"; the check must neither refuse ordinary names nor depend
    // on their case.
    w.PackString("people");
  });
  EXPECT_TRUE(exists.UnpackBoolean());
}

// Ids are the session's own and of the kind the request expects.
TEST_F(DataHandlersTest, UnknownForeignAndFreedIdsAreInvalidRequests) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  // The same user logs in a second time, so a refusal of this session's ids rests on the session
  // and not on the user's rights.
  TDataClient other(rig_, "alice", "secret");
  const std::int32_t other_shop = other.OpenDirectory("Shop");
  const std::int32_t other_cursor = other.OpenCursor(other_shop, "People", BookmarkSize());
  // Returns the error code, 0 when the request worked; the cursor id is the one item the request
  // needs.
  const auto set_to_begin = [&](std::int32_t id) {
    return ErrorOf([&] { alice.Call(REQUEST_SETTOBEGIN, [&](TMessageWriter& w) { w.PackInt32(id); }); });
  };
  EXPECT_EQ(set_to_begin(cursor), 0);
  // This can hold only if the two sessions' ids differ, since an equal number would name Alice's
  // own cursor.
  EXPECT_EQ(set_to_begin(other_cursor), VEDRIX_REMOTEINVREQUEST);
  // A directory id of the right session but of the wrong kind; the CreateCursor call below tries
  // the reverse, a cursor id where a directory is expected.
  EXPECT_EQ(set_to_begin(shop_), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(set_to_begin(12345678), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { alice.CreateCursor(cursor); }), VEDRIX_REMOTEINVREQUEST);
  alice.Call(REQUEST_FREECURSOR, [&](TMessageWriter& w) { w.PackInt32(cursor); });
  // The id was good a few lines earlier, so the refusal comes from freeing the cursor.
  EXPECT_EQ(set_to_begin(cursor), VEDRIX_REMOTEINVREQUEST);
  // Closing the directory's last open frees its cursors' ids too.
  const std::int32_t second = alice.OpenCursor(shop_, "People", BookmarkSize());
  // The directory was opened once, so this close is its last. It takes the still open second
  // cursor with it, and a repeated close finds no directory under the id.
  alice.Call(REQUEST_CLOSEDATADIR, [&](TMessageWriter& w) { w.PackInt32(shop_); });
  EXPECT_EQ(set_to_begin(second), VEDRIX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { alice.Call(REQUEST_CLOSEDATADIR, [&](TMessageWriter& w) { w.PackInt32(shop_); }); }),
            VEDRIX_REMOTEINVREQUEST);
}

// Counts and sizes that would drive an allocation or run past the request
// are refused before anything happens.
TEST_F(DataHandlersTest, CountsAndSizesAreCheckedAgainstTheRequest) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  const std::vector<std::uint8_t> record = RecordOf("X", 500);
  struct TCase {
    const char* Name;
    TRequestCode Code;
    std::function<void(TMessageWriter&)> Pack;
  };
  const std::vector<TCase> cases = {
      {"negative next count", REQUEST_GETNEXTRECORD,
       [&](TMessageWriter& w) {
         alice.PackPosition(w, cursor);
         w.PackInt32(-1);
       }},
      {"huge block", REQUEST_READNEXTRECORDBLOCK,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         // 2147483647 records: with more than one byte per record the buffer's size would already
         // leave the signed 32-bit range.
         w.PackInt32(0x7FFFFFFF);
       }},
      {"locate with too many fields", REQUEST_LOCATE,
       [&](TMessageWriter& w) {
         alice.PackPosition(w, cursor);
         // 500 fields are announced, but the list that follows has 256 bytes, not even one byte
         // per field.
         w.PackWord(500);
         const std::vector<std::uint8_t> fields(256, 0);
         w.Pack(fields.data(), fields.size());
         w.Pack(record.data(), record.size());
         w.PackBoolean(false);
         w.PackWord(0);
         w.PackBoolean(false);
       }},
      {"short record", REQUEST_APPENDRECORD,
       [&](TMessageWriter& w) {
         alice.PackPosition(w, cursor);
         // One byte less than a record, so a handler that trusted the size would read past the
         // item.
         w.Pack(record.data(), record.size() - 1);
         w.PackBoolean(true);
         w.PackInt32(0);
       }},
      {"blob longer than sent", REQUEST_ADDRECORDBLOCK,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         w.Pack(record.data(), record.size());
         w.Pack(alice.State.Bookmark.data(), alice.State.Bookmark.size());
         PackParamFields(w, "X", 500);
         // The flag says that a value is present, and the next four bytes give 0x7FFFFFFF on a
         // little-endian machine, while the data item holds 3 bytes.
         const std::uint8_t blob[9] = {1, 0xFF, 0xFF, 0xFF, 0x7F};
         w.Pack(blob, 9);
         w.Pack("abc", 3);
       }},
      {"blob list naming no open blob", REQUEST_APPENDRECORD,
       [&](TMessageWriter& w) {
         alice.PackPosition(w, cursor);
         w.Pack(record.data(), record.size());
         w.PackBoolean(true);
         w.PackInt32(1);
         // No BLOB was opened in this session, so 42 names no buffer, although the entry's size
         // and bytes agree with each other.
         w.PackInt32(42);
         w.PackBoolean(true);
         w.PackInt32(3);
         w.Pack("abc", 3);
       }},
      {"blob read past its size", REQUEST_GETBLOB,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         w.PackWord(kNotes);
         w.Pack(record.data(), record.size());
         // The record was built without a memo, so there are no bytes for these numbers to select.
         w.PackInt32(-5);
         w.PackInt32(10);
         w.PackBoolean(false);
       }},
      {"truncated filter tree", REQUEST_ADDEXPRFILTER,
       [&](TMessageWriter& w) {
         w.PackInt32(cursor);
         // The size agrees with the item, so the size check has nothing to refuse; the repeated
         // byte 0x41 has to fail when the tree itself is read.
         w.PackInt32(200);
         const std::vector<std::uint8_t> tree(200, 0x41);
         w.Pack(tree.data(), tree.size());
         w.PackBoolean(true);
         w.PackBoolean(false);
         w.PackBoolean(false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases may fail with different codes, so the test asks just for a refusal and leaves the
    // code open.
    EXPECT_NE(ErrorOf([&] { alice.Call(c.Code, c.Pack); }), 0);
    EXPECT_EQ(LocalCount(), kPeople);
  }
  // The connection is still good.
  EXPECT_EQ(ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 2).Count, 2);
}

// Requests no server serves (770 is named only, 1171 and 1181 only the
// administration client sends, 455 is no request) are answered as unknown
// after login too, also when their items are well formed; the connection
// stays good.
TEST_F(DataHandlersTest, RequestsNoServerServesAreInvalidRequests) {
  TAddFilterParams params;
  params.FilterExpr = "Number > 25";
  // The local cursor parses the text into a real token tree, so the request below cannot be
  // refused for a broken one. The filter is dropped once the tree has been packed into the vector.
  TFilter* local = people_->AddFilter(params);
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(local->Expression()->Tokens(), packed);
  people_->DropFilter(local);

  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  // The items begin as those of a request to add an expression filter do: cursor, size, tree and a
  // flag.
  const auto rate = [&](TMessageWriter& w) {
    w.PackInt32(cursor);
    w.PackInt32(static_cast<std::int32_t>(packed.size()));
    w.Pack(packed.data(), packed.size());
    w.PackBoolean(true);
  };
  EXPECT_EQ(ErrorOf([&] { alice.Call(REQUEST_GETFILTEROPTIMIZELEVEL, rate); }), VEDRIX_REMOTEINVREQUEST);
  // These codes go out with no items at all, and 455 needs the cast because it has no name among
  // the request codes.
  for (const TRequestCode code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE,
                                  static_cast<TRequestCode>(455)}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf([&] { alice.Call(code); }), VEDRIX_REMOTEINVREQUEST);
  }
  EXPECT_EQ(ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 2).Count, 2);
}

TEST_F(DataHandlersTest, ExpressionFilterLimitsTheRecords) {
  // The tree as a local cursor builds it from the text.
  TAddFilterParams params;
  params.FilterExpr = "Number > 25";
  // Only the packed tree is wanted. Dropping the filter at once leaves the local cursor
  // unfiltered, and the copy in the vector outlives it.
  TFilter* local = people_->AddFilter(params);
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(local->Expression()->Tokens(), packed);
  people_->DropFilter(local);

  TDataClient& alice = Alice();
  const std::int32_t cursor = OpenPeople(alice);
  TMessageReader& added = alice.Call(REQUEST_ADDEXPRFILTER, [&](TMessageWriter& w) {
    w.PackInt32(cursor);
    w.PackInt32(static_cast<std::int32_t>(packed.size()));
    w.Pack(packed.data(), packed.size());
    w.PackBoolean(true);
    w.PackBoolean(false);
    w.PackBoolean(false);
  });
  const std::int32_t filter = added.UnpackInt32();
  // The condition concerns Number alone, the field of the primary index, and the full level is
  // expected for it.
  EXPECT_EQ(added.UnpackByte(), static_cast<std::uint8_t>(olFull));
  // Adding the filter only yields an id; the records are limited once the filter is activated.
  // "Number > 25" then leaves 26 to 30 of the 30 people.
  alice.Call(REQUEST_ACTIVATEFILTER, [&](TMessageWriter& w) {
    alice.PackPosition(w, cursor);
    w.PackInt32(filter);
  });
  EXPECT_EQ(ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 100).Numbers,
            (std::vector<std::int32_t>{26, 27, 28, 29, 30}));
  // Another cursor cannot name the filter.
  const std::int32_t second = alice.OpenCursor(shop_, "People", BookmarkSize());
  EXPECT_EQ(ErrorOf([&] {
              alice.Call(REQUEST_DEACTIVATEFILTER, [&](TMessageWriter& w) {
                alice.PackPosition(w, second);
                w.PackInt32(filter);
              });
            }),
            VEDRIX_REMOTEINVREQUEST);
  // The filter is dropped while still active, and the next block must show all 30 people again.
  alice.Call(REQUEST_DROPFILTER, [&](TMessageWriter& w) {
    alice.PackPosition(w, cursor);
    w.PackInt32(filter);
  });
  EXPECT_EQ(ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 100).Count, kPeople);
}

// The in-memory database of a session is its own: another client neither
// sees its tables nor deletes them with request 41.
TEST_F(DataHandlersTest, InMemoryTablesBelongToTheirSession) {
  TDataClient& alice = Alice();
  TDataClient other(rig_, "alice", "secret");
  const std::int32_t mine = alice.OpenDirectory("memory");
  // The two sessions write the name in different cases, and both must reach an in-memory database.
  const std::int32_t theirs = other.OpenDirectory("MEMORY");
  // Alice's session is the first one the server made.
  const std::int32_t alice_session = alice.Session().RemoteId();
  // The local session runs in the server's own engine, so it can open the folder name the server
  // uses for Alice's session and put a table there without a request.
  TDataDirectory* backing =
      local_->OpenDataDirectory("Memory", SessionMemoryFolder(alice_session), false, false, false);
  CreatePeople(*backing, "Scratch");
  const auto exists = [&](TDataClient& client, std::int32_t directory) {
    return client
        .Call(REQUEST_TABLEEXISTS,
              [&](TMessageWriter& w) {
                w.PackInt32(directory);
                w.PackString("Scratch");
              })
        .UnpackBoolean();
  };
  EXPECT_TRUE(exists(alice, mine));
  EXPECT_FALSE(exists(other, theirs));
  // Both clients live in this process, so the identity sent here is Alice's too. The table must
  // survive all the same, which shows that the identity alone does not decide what is deleted.
  other.Call(REQUEST_DELALLMEMTABLES, [&](TMessageWriter& w) { w.PackString(ClientProcessIdentity()); });
  EXPECT_TRUE(exists(alice, mine));
  // The rig's destructor closes just the directory it opened itself, so this one is closed here.
  local_->CloseDataDirectory(backing, false);
}

// Record blocks need a cursor with an open table, and an offset whose move
// fits 32 bits: both are refused with the engine's error before the
// server sizes or fills a buffer, and the session goes on.
TEST_F(DataHandlersTest, RecordBlocksNeedAnOpenTableAndAnOffsetInRange) {
  TDataClient& alice = Alice();
  const std::int32_t shop = alice.OpenDirectory("Shop");
  // The cursor has a valid id but never opens a table, so the refusal comes from its state and not
  // from an unknown id.
  const std::int32_t closed = alice.CreateCursor(shop);
  for (const TRequestCode code : {REQUEST_READNEXTRECORDBLOCK, REQUEST_READPRIORRECORDBLOCK,
                                  REQUEST_READFIRSTRECORDBLOCK, REQUEST_READLASTRECORDBLOCK,
                                  REQUEST_READABSOLUTERECORDBLOCK}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(code, [&](TMessageWriter& w) {
                  w.PackInt32(closed);
                  // The absolute request takes a record number before the count; the other four go
                  // straight to the count.
                  if (code == REQUEST_READABSOLUTERECORDBLOCK) w.PackInt32(3);
                  w.PackInt32(5);
                });
              }),
              VEDRIX_NOCURRREC);
  }
  const std::int32_t cursor = alice.OpenCursor(shop, "People", BookmarkSize());
  const TBlock first = ReadBlock(alice, REQUEST_READFIRSTRECORDBLOCK, cursor, 2);
  ASSERT_EQ(first.Count, 2);
  EXPECT_EQ(ErrorOf([&] {
              alice.Call(REQUEST_READBOOKMARKRECORDBLOCK, [&](TMessageWriter& w) {
                w.PackInt32(cursor);
                // -2147483648 is the lowest 32-bit value: it has no positive counterpart, and a
                // single further step down would overflow.
                w.PackInt32(std::numeric_limits<std::int32_t>::min());
                // The block holds two bookmarks; passing the size of one sends the first alone.
                w.Pack(first.Bookmarks.data(), BookmarkSize());
                w.PackBoolean(true);
                w.PackInt32(3);
              });
            }),
            VEDRIX_OUTOFRANGE);
  // The session still serves blocks.
  EXPECT_EQ(ReadBlock(alice, REQUEST_READNEXTRECORDBLOCK, cursor, 3).Count, 3);
}

// Request 900 lists the databases the user has a right on; an
// administrator sees them all.
TEST_F(DataHandlersTest, DatabaseNamesListOnlyWhatTheUserMayUse) {
  TScratchFolder other;
  bool directory_error = false;
  rig_.Configuration().AddDatabase("Private", "", other.Path().string(), directory_error);
  // Alice gets a right on the new database while "reader" gets none, which makes their two lists
  // differ.
  rig_.Configuration().AddDatabaseUser("Private", "alice", RightBit(TDatabaseRight::drRead));
  const auto names = [&](const std::string& user, const std::string& password) {
    TDataClient client(rig_, user, password);
    TMessageReader& reply = client.Call(REQUEST_GETDBNAMES);
    // The reply starts with the number of names, and the list is sized by it before the names are
    // unpacked in place.
    std::vector<std::string> list(static_cast<std::size_t>(reply.UnpackInt32()));
    for (std::string& name : list) reply.UnpackString(name);
    // Sorting makes the comparison independent of the order in which the server sends the names.
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(names("reader", "pw"), std::vector<std::string>{"Shop"});
  EXPECT_EQ(names("alice", "secret"), (std::vector<std::string>{"Private", "Shop"}));
  EXPECT_EQ(names("root", "rootpw"), (std::vector<std::string>{"Private", "Shop"}));
}

}  // namespace
}  // namespace vedrix::test
