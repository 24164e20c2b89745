// The index file: a created file against bytes written by hand from the
// format tables, header, slots and pages read back after reopening, the
// open checks, the slot operations with their errors, index deletion with
// compaction, enciphered files, clearing, the page geometry answered to the
// block cache and change detection across processes.
#include "engine/core/index_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/core/session_transport.h"
#include "child_process.h"
#include "index_test_util.h"
#include "reply_transport_util.h"

namespace vedrix {
namespace {

using index_testing::Bytes;
using index_testing::Get16;
using index_testing::Get32;
using index_testing::Index;
using index_testing::Patch;
using index_testing::Put16;
using index_testing::Put32;
using index_testing::RaisedCode;
using index_testing::ReadAll;
using index_testing::TextIndex;
using index_testing::WriteAll;

class IndexFileTest : public index_testing::TIndexFileTest {};

// Slot N of the definition area starts here in the file.
constexpr std::size_t SlotAt(std::size_t n) { return 512 + 768 * n; }

// Writes a length byte and then the characters. The rest of the field keeps what was there, so the
// buffer must start zeroed to match a name slot, and the text must fit the field because nothing
// here checks that.
void PutName(Bytes& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(b.data() + at + 1, text.data(), text.size());
}

// Compares a fresh file with an image built only from fixed offsets, so a shift in the stored
// layout fails here even when the engine still reads back its own files.
TEST_F(IndexFileTest, CreatedFileEqualsHandWrittenBytes) {
  TIndexDefinition by_name = Index("ByName", {1}, false, kCompressFull);
  by_name.KeyDescending = true;
  by_name.KeyDescendingFields[0] = true;
  CreateIndexFile({by_name});
  index_file_->CloseFile();

  // 25,088 is the 512-byte header plus 32 slots of 768 bytes: the primary index in slot 0,
  // secondary indexes in 1 to 30 and the full-text index in 31. No page exists yet.
  Bytes expected(25088, 0);
  Put32(expected, 0, 1);  // the first header write
  expected[8] = 6;
  const TMD5Digest& signature = engine_.SignatureDigest();
  // The digest fills bytes 9 to 24, directly behind the version byte at 8, so the next header
  // value starts at 25.
  std::memcpy(expected.data() + 9, signature.data(), 16);
  Put32(expected, 25, 0);
  Put32(expected, 29, 1);
  expected[33] = 1;
  expected[290] = 1;  // the in-memory dirty flag, written as it stood
  // Slot 0: the automatic primary index on RecordID.
  Put16(expected, SlotAt(0) + 61, 5);
  // The flag at +128 is set for this unique index and stays 0 in slot 1, which is not unique.
  expected[SlotAt(0) + 128] = 1;
  expected[SlotAt(0) + 130] = 1;
  // The first key field number lies at +259. Here it is 65535 for the record ID, while slot 1 has
  // 1 for its Name field.
  Put16(expected, SlotAt(0) + 259, 65535);
  // Slot 1: non-unique on the 21-byte Name field plus the record ID.
  PutName(expected, SlotAt(1), "ByName");
  // The key size is 26: 21 bytes of field data, one extra byte for the field and four for the
  // record ID, which a non-unique key carries. The same field in a unique index needs only 22.
  Put16(expected, SlotAt(1) + 61, 21 + 1 + 4);
  expected[SlotAt(1) + 126] = 1;
  expected[SlotAt(1) + 129] = 3;
  expected[SlotAt(1) + 130] = 1;
  expected[SlotAt(1) + 131] = 1;
  Put16(expected, SlotAt(1) + 259, 1);
  // Slot 31: the full-text index.
  PutName(expected, SlotAt(31), "Sys Text");
  Put16(expected, SlotAt(31) + 61, 68);
  expected[SlotAt(31) + 129] = 3;
  expected[SlotAt(31) + 515] = 1;

  const Bytes actual = ReadAll(Path());
  // The lengths must agree before the loop, which indexes both buffers up to the expected size.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Stops at the first difference and prints its offset, which can be matched with the offsets
    // used above.
    ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
  }
}

TEST_F(IndexFileTest, HeaderSlotsAndPagesReadBackAfterReopening) {
  CreateIndexFile({Index("ByAmount", {2}, true, kCompressDuplicate), Index("ByCode", {3, 6}, false)});
  // A root leaf for slot 1 with two keys.
  TBuffer* buffer = nullptr;
  // Page 1 lies just past the end of a file without pages, so this call appends it and hands it
  // out pinned. PutBuffer below gives the pin back.
  ASSERT_TRUE(index_file_->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  auto* page = static_cast<TPage*>(buffer);
  page->SetPageType(kPageRootLeaf);
  // InsertKey moves this position on to the key it added, so SetRecordNumber can use it at once.
  // It goes from 0 to 1 for the first key and to 2 for the second.
  std::int32_t at = 0;
  const Bytes k1 = {1, 0x80, 0, 0, 1}, k2 = {1, 0x80, 0, 0, 9};
  page->InsertKey(k1.data(), at);
  page->SetRecordNumber(at, 11);
  page->InsertKey(k2.data(), at);
  page->SetRecordNumber(at, 19);
  // The sizes are brought up to date in key order, as the second key is measured by what it shares
  // with the first.
  page->UpdateCompressedSize(1, true, false);
  page->UpdateCompressedSize(2, true, false);
  // The page must be released before the flush, because a changed buffer joins the write queue on
  // its release.
  index_file_->PutBuffer(page);
  index_file_->SetRootPageNumber(1, 1);
  index_file_->SetDataRootPageNumber(31, 0);
  index_file_->FlushBuffers();
  index_file_->WriteHeader(false);
  index_file_->CloseFile();

  auto file = Reopen();
  // Creating the file wrote the header with stamp 1, and the write before closing raised it to 2.
  EXPECT_EQ(file->Header().UpdateStamp, 2);
  EXPECT_EQ(file->IndexCount(), 2);
  // Page 1 is in use, so the next page to be appended is 2.
  EXPECT_EQ(file->NextEndingPage(), 2);
  EXPECT_EQ(file->GetRootPageNumber(1), 1);
  EXPECT_TRUE(file->AutoPrimaryIndex());
  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "ByAmount");
  EXPECT_EQ(file->GetIndexDefinition(2).IndexName, "ByCode");
  // A two-field key is 21 bytes: 11 + 1 for Code, 4 + 1 for the second field and 4 for the record
  // ID.
  EXPECT_EQ(file->GetIndexDefinition(2).KeySize, (11 + 1) + (4 + 1) + 4);
  EXPECT_EQ(file->GetIndexDefinition(2).KeyFields[1], 6);
  EXPECT_EQ(file->GetIndexDefinition(31).IndexName, "Sys Text");
  EXPECT_FALSE(file->HeaderIsDirty());
  EXPECT_FALSE(file->IndexesAreDirty());

  ASSERT_TRUE(file->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  page = static_cast<TPage*>(buffer);
  ASSERT_EQ(page->NumberOfKeys(), 2);
  EXPECT_EQ(Bytes(page->GetKey(2), page->GetKey(2) + 5), k2);
  EXPECT_EQ(page->GetRecordNumber(1), 11);
  EXPECT_EQ(page->GetRecordNumber(2), 19);
  // The keys share four leading bytes, so the second stores a count of 4 and its one differing
  // byte. With four-byte record IDs that gives 10 + 6 = 16, the value also found on disk below.
  EXPECT_EQ(page->CompressedSize(), (5 + 5) + (1 + 5));  // 00 + key + rec, 04 + 1 byte + rec
  file->PutBuffer(page);

  // On disk: page 1 starts right behind the slots.
  const Bytes raw = ReadAll(Path());
  ASSERT_EQ(raw.size(), 25088u + 4096u);
  // A page begins with its type, followed by the 16-bit key count at +1 and the 16-bit compressed
  // size at +11. These end at byte 13, which leaves 4,083 of the 4,096 bytes for keys.
  EXPECT_EQ(raw[25088], kPageRootLeaf);
  EXPECT_EQ(Get16(raw, 25088 + 1), 2);
  EXPECT_EQ(Get16(raw, 25088 + 11), 16);
}

// Each case changes a good file in one way and expects the open to fail with its own code, so an
// old file, a foreign file and a damaged one can be told apart.
TEST_F(IndexFileTest, OpenRefusesForeignOldAndDamagedFiles) {
  CreateIndexFile();
  index_file_->CloseFile();
  const Bytes good = ReadAll(Path());
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    TEngineErrorCode code;
  };
  const std::vector<Case> cases = {
      {"known older version", [](Bytes& b) { b[8] = 5; }, VEDRIX_OLDVERSION},
      {"unknown version", [](Bytes& b) { b[8] = 7; }, VEDRIX_BADSIGNATURE},
      {"foreign signature", [](Bytes& b) { b[9] ^= 0x55; }, VEDRIX_BADSIGNATURE},
      {"31 secondary indexes", [](Bytes& b) { b[33] = 31; }, VEDRIX_HEADERCORRUPT},
      {"file shorter than its definitions", [](Bytes& b) { b.resize(25087); }, VEDRIX_HEADERCORRUPT},
      {"file shorter than its header", [](Bytes& b) { b.resize(100); }, VEDRIX_HEADERCORRUPT},
      // The version and the signature are judged before the length.
      {"older version without its definitions",
       [](Bytes& b) {
         // 1,024 bytes hold the whole header but not all slots, so a length check made first would
         // answer with the header corruption code instead.
         b[8] = 3;
         b.resize(1024);
       },
       VEDRIX_OLDVERSION},
      {"foreign file without definitions",
       [](Bytes& b) {
         b[9] ^= 0x55;
         b.resize(600);
       },
       VEDRIX_BADSIGNATURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the intact bytes, so damage does not add up from one case to the
    // next.
    Bytes damaged = good;
    c.damage(damaged);
    WriteAll(Path(), damaged);
    EXPECT_EQ(RaisedCode([&] { Reopen(); }), c.code);
  }
  // The untouched bytes open again, which shows that the refusals came from the damage and not
  // from the path or the fixture.
  WriteAll(Path(), good);
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), 0);
}

// A page needs 13 bytes for its own header, so a size of 13 leaves no room for keys. Zero, a
// negative size and 70000 are refused with the same code.
TEST_F(IndexFileTest, OpenRefusesAPageSizeThatCannotHoldAPage) {
  CreateIndexFile();
  index_file_->CloseFile();
  for (std::int32_t size : {0, 13, -4096, 70000}) {
    SetPageSize(size);
    EXPECT_EQ(RaisedCode([&] { Reopen(); }), VEDRIX_HEADERCORRUPT) << size;
  }
}

// A file written under VEDRIX_SIG opens for an engine with another signature, but a file written
// under a custom signature opens only when the digests match. The signature must be set before the
// file is created, since creation stores its digest.
TEST_F(IndexFileTest, TheDefaultSignatureOpensUnderAnyEngineSignature) {
  engine_.SetSignature("VEDRIX_SIG");
  CreateIndexFile();
  index_file_->CloseFile();
  engine_.SetSignature("ACME_SIG");
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), 0);
  engine_.SetSignature("ACME_SIG");
  CreateIndexFile();  // written with ACME_SIG's digest
  index_file_->CloseFile();
  engine_.SetSignature("OTHER_SIG");
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), VEDRIX_BADSIGNATURE);
}

// The error an action raises with the index and field names it carries.
struct TRaised {
  TEngineErrorCode code = 0;
  std::string index_name;
  std::string field_name;
};

// Returns an empty result with code 0 when nothing is raised, so a missing error shows up as a
// wrong code. Exceptions of other types pass through to the test framework.
TRaised Raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    return {e.ErrorCode(), e.ErrorIndexName(), e.ErrorFieldName()};
  }
  return {};
}

// The refused calls all run on one file that has one secondary index, and the count is checked
// after each, so an index added before its check failed would be seen. Errors about the primary
// index carry the name Primary, although its slot has an empty name.
TEST_F(IndexFileTest, AddingIndexesChecksLimitsNamesAndKeyFields) {
  CreateIndexFile({Index("ByAmount", {2})});
  TIndexDefinition too_many = Index("Wide", {1});
  // Only the count is raised. The limit has to be checked before the key fields are walked,
  // because the definition lists just one.
  too_many.KeyFieldCount = 129;
  struct Case {
    const char* name;
    std::function<void()> action;
    TEngineErrorCode code;
    std::string index_name;
    std::string field_name;
  };
  const std::vector<Case> cases = {
      {"primary with too many key fields", [&] { index_file_->AddPrimaryIndex(too_many); }, VEDRIX_INDEXLIMIT,
       "Primary", ""},
      {"primary on a BLOB", [&] { index_file_->AddPrimaryIndex(Index("", {1, 4})); }, VEDRIX_SEARCHCOLREQD,
       "Primary", "Notes"},
      {"secondary with too many key fields", [&] { index_file_->AddSecondaryIndex(too_many); },
       VEDRIX_INDEXLIMIT, "Wide", ""},
      {"secondary without a name", [&] { index_file_->AddSecondaryIndex(Index("", {1})); },
       VEDRIX_INDEXNAMEREQUIRED, "", ""},
      {"secondary name starting with a digit", [&] { index_file_->AddSecondaryIndex(Index("1st", {1})); },
       VEDRIX_INVALIDINDEXNAME, "1st", ""},
      {"secondary name in use, other case and blanks",
       [&] { index_file_->AddSecondaryIndex(Index("BYAMOUNT ", {1})); }, VEDRIX_INDEXEXISTS, "BYAMOUNT ", ""},
      {"secondary on a BLOB", [&] { index_file_->AddSecondaryIndex(Index("ByPicture", {5})); },
       VEDRIX_SEARCHCOLREQD, "ByPicture", "Picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRaised raised = Raised(c.action);
    EXPECT_EQ(raised.code, c.code);
    EXPECT_EQ(raised.index_name, c.index_name);
    EXPECT_EQ(raised.field_name, c.field_name);
    EXPECT_EQ(index_file_->IndexCount(), 1);
  }

  // Names starting with an underscore or a byte from 128 to 254 are fine.
  index_file_->AddSecondaryIndex(Index("_Code", {3}));
  // The hex escape ends at the letter n, which is no hex digit, so the first byte is 0xC4 (196).
  // The name tried below starts with 255, just outside the accepted range.
  index_file_->AddSecondaryIndex(Index("\xC4nderung", {6}));
  EXPECT_EQ(index_file_->IndexCount(), 3);
  EXPECT_EQ(Raised([&] { index_file_->AddSecondaryIndex(Index("\xFF", {6})); }).code, VEDRIX_INVALIDINDEXNAME);

  // A declared primary index replaces the automatic one once, never again.
  index_file_->AddPrimaryIndex(Index("ignored", {2}));
  EXPECT_EQ(index_file_->GetIndexDefinition(0).IndexName, "");
  EXPECT_TRUE(index_file_->GetIndexDefinition(0).KeyUnique);
  EXPECT_FALSE(index_file_->AutoPrimaryIndex());
  const TRaised again = Raised([&] { index_file_->AddPrimaryIndex(Index("", {3})); });
  EXPECT_EQ(again.code, VEDRIX_PRIMARYKEYREDEFINE);
  EXPECT_EQ(again.index_name, "Primary");
}

// Slots 1 to 30 belong to secondary indexes. A 31st would need slot 31, which the full-text index
// holds.
TEST_F(IndexFileTest, AThirtyFirstSecondaryIndexExceedsTheLimit) {
  CreateIndexFile();
  for (int i = 1; i <= 30; ++i) index_file_->AddSecondaryIndex(Index("Idx" + std::to_string(i), {2}));
  EXPECT_EQ(index_file_->IndexCount(), 30);
  EXPECT_EQ(Raised([&] { index_file_->AddSecondaryIndex(Index("Idx31", {2})); }).code, VEDRIX_INDEXLIMIT);
}

TEST_F(IndexFileTest, DeletingASecondaryIndexMovesTheLaterSlotsAndRoots) {
  CreateIndexFile();
  for (int i = 1; i <= 30; ++i) {
    // Root numbers are tied to the index number, 107 and 207 for Idx7, so that after the deletion
    // each slot shows which index its name and both roots came from.
    index_file_->AddSecondaryIndex(Index("Idx" + std::to_string(i), {2}));
    index_file_->SetRootPageNumber(static_cast<std::uint8_t>(i), 100 + i);
    index_file_->SetDataRootPageNumber(static_cast<std::uint8_t>(i), 200 + i);
  }
  // Definitions and header are written before the deletion, so that the dirty flags checked
  // afterwards can be put down to DeleteIndex.
  index_file_->WriteIndexDefinitions(true);
  index_file_->WriteHeader(true);
  index_file_->DeleteIndex(5, true);
  EXPECT_EQ(index_file_->IndexCount(), 29);
  EXPECT_TRUE(index_file_->HeaderIsDirty());
  EXPECT_TRUE(index_file_->IndexesAreDirty());
  for (int i = 1; i <= 29; ++i) {
    // Slots below 5 stay and later ones move down by one: slot 5 now holds Idx6 with roots 106 and
    // 206, and slot 29 holds Idx30 with 130 and 230.
    const int old = i < 5 ? i : i + 1;
    EXPECT_EQ(index_file_->GetIndexDefinition(static_cast<std::uint8_t>(i)).IndexName, "Idx" + std::to_string(old));
    EXPECT_EQ(index_file_->GetRootPageNumber(static_cast<std::uint8_t>(i)), 100 + old);
    EXPECT_EQ(index_file_->GetDataRootPageNumber(static_cast<std::uint8_t>(i)), 200 + old);
  }
  // The slot left over at the end is emptied along with its roots, so Idx30 is not present twice.
  EXPECT_EQ(index_file_->GetIndexDefinition(30).IndexName, "");
  EXPECT_EQ(index_file_->GetIndexDefinition(30).KeyFieldCount, 0);
  EXPECT_EQ(index_file_->GetRootPageNumber(30), 0);
  EXPECT_EQ(index_file_->GetDataRootPageNumber(30), 0);
  EXPECT_FALSE(index_file_->IndexExists("Idx5"));
  // The search ignores case and finds the index in its new slot, 29.
  EXPECT_TRUE(index_file_->IndexExists("idx30"));

  // Without compaction only the root goes.
  index_file_->DeleteIndex(3, false);
  EXPECT_EQ(index_file_->GetIndexDefinition(3).IndexName, "Idx3");
  EXPECT_EQ(index_file_->GetRootPageNumber(3), 0);
  EXPECT_EQ(index_file_->IndexCount(), 29);
}

// The primary slot cannot stay empty: deleting a declared key puts the automatic record ID key
// back, with a key size of 5.
TEST_F(IndexFileTest, DeletingTheDeclaredPrimaryIndexRestoresTheAutomaticOne) {
  CreateIndexFile();
  index_file_->AddPrimaryIndex(Index("", {2, 3}));
  index_file_->SetRootPageNumber(0, 7);
  ASSERT_FALSE(index_file_->AutoPrimaryIndex());
  index_file_->DeleteIndex(0, true);
  const TIndexDefinition& primary = index_file_->GetIndexDefinition(0);
  EXPECT_TRUE(index_file_->AutoPrimaryIndex());
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  EXPECT_TRUE(primary.KeyUnique);
  // The declared key had field 3 in second place. A zero here shows that the slot was reset as a
  // whole and not just its first field.
  EXPECT_EQ(primary.KeyFields[1], 0);
  EXPECT_EQ(index_file_->GetRootPageNumber(0), 0);
}

// UpdateIndexDefinition changes the name and key fields but keeps uniqueness, key size and root,
// so the existing tree stays in use. SetIndexDefinition takes over uniqueness, size and
// compression and drops the root. The foreign table survives a set.
TEST_F(IndexFileTest, SetAndUpdateTakeTheirOwnPartsOfADefinition) {
  CreateIndexFile({Index("ByAmount", {2})});
  index_file_->SetRootPageNumber(1, 4);
  index_file_->GetIndexDefinition(1).IndexChanged = true;
  index_file_->GetIndexDefinition(1).KeyForeignTable = "Customers";
  index_file_->WriteIndexDefinitions(true);

  // Differs from slot 1 in every part checked below, so a kept value cannot be mistaken for a
  // copied one.
  TIndexDefinition other = Index("ByCount", {6}, false, kCompressTrailing);
  other.KeyForeignTable = "Elsewhere";
  index_file_->UpdateIndexDefinition(1, other);
  EXPECT_EQ(index_file_->GetIndexDefinition(1).IndexName, "ByCount");
  EXPECT_EQ(index_file_->GetIndexDefinition(1).KeyFields[0], 6);
  EXPECT_TRUE(index_file_->GetIndexDefinition(1).KeyUnique);  // kept
  EXPECT_EQ(index_file_->GetIndexDefinition(1).KeySize, 5);   // kept
  EXPECT_EQ(index_file_->GetRootPageNumber(1), 4);
  EXPECT_TRUE(index_file_->IndexesAreDirty());

  index_file_->SetIndexDefinition(1, other);
  const TIndexDefinition& slot = index_file_->GetIndexDefinition(1);
  EXPECT_FALSE(slot.KeyUnique);
  // The key is no longer unique, so its size grows from 5 to 9 by the four-byte record ID.
  EXPECT_EQ(slot.KeySize, 9);
  EXPECT_EQ(slot.KeyCompressionType, kCompressTrailing);
  EXPECT_FALSE(slot.IndexChanged);
  EXPECT_EQ(slot.KeyForeignTable, "Customers");  // not part of a set
  EXPECT_EQ(index_file_->GetRootPageNumber(1), 0);
}

TEST_F(IndexFileTest, AnEncipheredFileHoldsNoPlainTextAndReadsBackWithItsPassword) {
  // The password has to be in place before the file is created, so that the header and slots are
  // enciphered from the first write.
  Encipher("s3cret");
  CreateIndexFile({Index("Secret_Index", {1})});
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index_file_->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  auto* page = static_cast<TPage*>(buffer);
  page->SetPageType(kPageRootLeaf);
  // The key is 22 bytes: one leading byte and the 21 bytes of the field.
  Bytes key(22, 0);  // unique key on the CHAR(20) field
  // Copies the leading 1 and the 12 letters. The rest of the key stays zero.
  std::memcpy(key.data(), "\x01PLAINKEYTEXT", 13);
  std::int32_t at = 0;
  page->InsertKey(key.data(), at);
  page->SetRecordNumber(at, 5);
  index_file_->PutBuffer(page);
  index_file_->SetRootPageNumber(1, 1);
  index_file_->FlushBuffers();
  index_file_->WriteHeader(true);
  index_file_->CloseFile();

  const Bytes raw = ReadAll(Path());
  // Searches the raw file for a name from a secondary slot, the full-text slot's name and the key
  // text, which covers both the definitions and the pages.
  auto contains = [&raw](const std::string& text) {
    return std::search(raw.begin(), raw.end(), text.begin(), text.end()) != raw.end();
  };
  EXPECT_FALSE(contains("Secret_Index"));
  EXPECT_FALSE(contains("Sys Text"));
  EXPECT_FALSE(contains("PLAINKEYTEXT"));
  // In a plain file this byte is the version number, 6.
  EXPECT_NE(raw[8], 6);  // the header is enciphered too

  auto file = Reopen();
  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "Secret_Index");
  EXPECT_EQ(file->GetRootPageNumber(1), 1);
  ASSERT_TRUE(file->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  page = static_cast<TPage*>(buffer);
  ASSERT_EQ(page->NumberOfKeys(), 1);
  EXPECT_EQ(Bytes(page->GetKey(1), page->GetKey(1) + 22), key);
  file->PutBuffer(page);
  file->CloseFile();

  // Without the password the file cannot be read at all.
  data_file_.SetTablePassword(nullptr);
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), VEDRIX_NOTSUFFTABLERIGHTS);
}

// ClearHeader cuts the file back to header and slots and resets stamp, free chain, page counter
// and all roots, while version and index definitions remain.
TEST_F(IndexFileTest, ClearHeaderCutsThePagesAndResetsTheCounters) {
  CreateIndexFile({Index("ByAmount", {2})});
  TBuffer* buffer = nullptr;
  // The pages are requested in ascending order because each request appends the page just past the
  // current end.
  for (std::int32_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(index_file_->GetBuffer(nullptr, 1, n, false, 0, buffer));
    static_cast<TPage*>(buffer)->SetPageType(kPageLeaf);
    index_file_->PutBuffer(buffer);
  }
  index_file_->SetRootPageNumber(1, 2);
  index_file_->SetDataRootPageNumber(31, 3);
  index_file_->SetNextFreePageNumber(1);
  index_file_->FlushBuffers();
  index_file_->WriteHeader(true);
  ASSERT_EQ(ReadAll(Path()).size(), 25088u + 3 * 4096u);
  // The cached pages are dropped first, so that none is left in memory for a page that ClearHeader
  // cuts off.
  index_file_->FreeBuffers();

  index_file_->ClearHeader();
  EXPECT_EQ(ReadAll(Path()).size(), 25088u);
  const TIndexHeader& h = index_file_->Header();
  EXPECT_EQ(h.UpdateStamp, 0);
  EXPECT_EQ(h.NextEndingPage, 1);
  EXPECT_EQ(h.NextFreePage, 0);
  EXPECT_EQ(h.VersionNum, 6);
  EXPECT_TRUE(std::all_of(h.RootPages.begin(), h.RootPages.end(), [](std::int32_t p) { return p == 0; }));
  EXPECT_TRUE(std::all_of(h.DataRootPages.begin(), h.DataRootPages.end(), [](std::int32_t p) { return p == 0; }));
  EXPECT_TRUE(index_file_->HeaderIsDirty());
  EXPECT_EQ(index_file_->IndexCount(), 1);  // the definitions stay
  // With an empty free chain the next page comes from the end of the file, which is page 1 again.
  EXPECT_EQ(index_file_->GetNextFreePageNumber(), 1);
}

TEST_F(IndexFileTest, ThePageGeometryAnsweredToTheCache) {
  CreateIndexFile();
  EXPECT_EQ(index_file_->IOBlockSize(), 4096);
  EXPECT_EQ(index_file_->BufferSize(), 4083);
  EXPECT_EQ(index_file_->HeaderSize(), 25088);
  EXPECT_EQ(index_file_->MRUBuffers(), 2);
  EXPECT_EQ(index_file_->BufferExpand(), 4);
  // 65,536 divided by 4,147 is about 15.8, and the fraction is dropped.
  EXPECT_EQ(index_file_->GetMaxBufferCount(), 65536 / (4083 + 64));  // 15
  EXPECT_EQ(index_file_->IOBlocksUsed(), 0);
  // Page number 0 is valid as a link, where it means no page, but asking the cache for page 0 is
  // index corruption, as the GetBuffer call below shows.
  EXPECT_TRUE(index_file_->IsValidPageNumber(0));
  EXPECT_FALSE(index_file_->IsValidPageNumber(1));
  TBuffer* buffer = nullptr;
  EXPECT_EQ(RaisedCode([&] { index_file_->GetBuffer(nullptr, 0, 0, false, 0, buffer); }), VEDRIX_INDEXCORRUPT);
  ASSERT_TRUE(index_file_->GetBuffer(nullptr, 0, 1, false, 0, buffer));
  index_file_->PutBuffer(buffer);
  EXPECT_EQ(index_file_->IOBlocksUsed(), 1);
  // After page 1 was appended the free chain is still empty, so page 2 is the next one to hand
  // out.
  EXPECT_EQ(index_file_->GetNextFreePageNumber(), 2);
  EXPECT_TRUE(index_file_->IsValidPageNumber(1));
  EXPECT_FALSE(index_file_->IsValidPageNumber(2));
  EXPECT_FALSE(index_file_->IsValidPageNumber(-1));
}

TEST_F(IndexFileTest, ADamagedPageOnDiskEndsInTheCorruptionCode) {
  CreateIndexFile({Index("ByAmount", {2})});
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index_file_->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  static_cast<TPage*>(buffer)->SetPageType(kPageRootLeaf);
  index_file_->PutBuffer(buffer);
  index_file_->FlushBuffers();
  // The header must record that page 1 exists. Otherwise the request after reopening would append
  // a new page instead of reading the damaged one.
  index_file_->WriteHeader(true);
  index_file_->CloseFile();
  // 500 keys of 9 bytes claim 4,500 bytes; a page holds 4,083.
  Bytes count(2);
  Put16(count, 0, 500);
  // Only the 16-bit key count at +1 of page 1 is overwritten. Each key takes 9 bytes, five of key
  // and four of record ID.
  Patch(Path(), 25088 + 1, count);
  auto file = Reopen();
  EXPECT_EQ(RaisedCode([&] { file->GetBuffer(nullptr, 1, 1, false, 0, buffer); }), VEDRIX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { file->GetBuffer(nullptr, 1, 1, false, 0, buffer); }), VEDRIX_INDEXCORRUPT)
      << "the damaged page is read again, not kept as an empty page";
  // After both failed reads no buffer for page 1 may be left in the cache, or a later caller would
  // be given it without a read.
  EXPECT_EQ(file->CachedBuffer(1), nullptr);
}

TEST_F(IndexFileTest, AnotherProcessWritingTheHeaderIsNoticed) {
  CreateIndexFile();
  index_file_->CloseFile();
  index_file_ = Reopen();  // shared, as a table opened by several users
  EXPECT_FALSE(index_file_->CheckForChanges());
  // The child opens the file through its own object and writes the header, which raises the stamp
  // on disk from 1 to 2 while this process still remembers 1.
  ASSERT_EQ(test::RunInChild([&] {
              TIndexFile other(&table_, data_file_);
              other.SetFileName(Path());
              other.OpenFile();
              other.WriteHeader(true);
              other.CloseFile();
              return 0;
            }),
            0);
  // The first check reports the change and takes over the new stamp, so the second finds nothing
  // new.
  EXPECT_TRUE(index_file_->CheckForChanges());
  EXPECT_EQ(index_file_->LastUpdateStamp(), 2);
  EXPECT_FALSE(index_file_->CheckForChanges());
}

using format_testing::TReplyTransport;

// The reply holds the header, then slot 0, the secondary slots the header counts and last slot 31.
// With two secondary indexes that makes five items.
TEST_F(IndexFileTest, ARemoteTableTakesHeaderAndSlotsFromTheReply) {
  TIndexHeader header;
  header.VersionNum = 6;
  header.IndexCount = 2;
  header.NextEndingPage = 9;
  header.RootPages[2] = 8;
  Bytes image(512);
  header.EncodeTo(image.data());
  TReplyTransport reply;
  reply.items.push_back(image);
  for (const TIndexDefinition& d :
       {TIndexDefinition::AutoPrimary(), Index("ByAmount", {2}), Index("ByCode", {3}), TextIndex({1})}) {
    Bytes slot(768);
    d.EncodeTo(slot.data());
    reply.items.push_back(slot);
  }
  index_file_->UnpackStaticTableInfo(reply);
  EXPECT_TRUE(reply.items.empty()) << "every item read";
  EXPECT_EQ(index_file_->IndexCount(), 2);
  // The next page to append is 9, so pages 1 to 8 are in use.
  EXPECT_EQ(index_file_->IOBlocksUsed(), 8);
  EXPECT_EQ(index_file_->GetRootPageNumber(2), 8);
  EXPECT_TRUE(index_file_->AutoPrimaryIndex());
  EXPECT_EQ(index_file_->GetIndexDefinition(2).IndexName, "ByCode");
  EXPECT_EQ(index_file_->GetIndexDefinition(31).IndexName, "Sys Text");
  EXPECT_EQ(index_file_->GetIndexDefinition(31).KeyFields[0], 1);

  // A count no header can have is refused before any slot is taken.
  image[33] = 31;
  TReplyTransport bad;
  bad.items.push_back(image);
  EXPECT_EQ(RaisedCode([&] { index_file_->UnpackStaticTableInfo(bad); }), VEDRIX_HEADERCORRUPT);
  // Only the header item was taken, so the refusal came before any slot was read.
  EXPECT_EQ(bad.taken, 1u);

  // A reply cut short anywhere is refused and leaves the slots as they were.
  image[33] = 1;
  Bytes slot(768);
  Index("Other", {1}).EncodeTo(slot.data());
  const std::vector<std::vector<Bytes>> short_replies = {
      {Bytes(image.begin(), image.begin() + 200)},
      {image, slot, Bytes(slot.begin(), slot.begin() + 767)},
      {image, slot, slot, Bytes(slot.begin(), slot.begin() + 10)},  // slot 31 cut short
  };
  for (const auto& items : short_replies) {
    TReplyTransport cut;
    cut.items.assign(items.begin(), items.end());
    EXPECT_EQ(RaisedCode([&] { index_file_->UnpackStaticTableInfo(cut); }), VEDRIX_HEADERCORRUPT)
        << items.size() << " items";
    // The object still has the two indexes of the first reply. Had slots been stored while
    // reading, slot 1 or the count would already have changed when the cut was met.
    EXPECT_EQ(index_file_->IndexCount(), 2);
    EXPECT_EQ(index_file_->GetIndexDefinition(2).IndexName, "ByCode");
    EXPECT_EQ(index_file_->GetIndexDefinition(31).IndexName, "Sys Text");
  }
}

}  // namespace
}  // namespace vedrix
