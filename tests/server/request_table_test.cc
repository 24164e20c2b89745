// Which server dispatches each request code and which right it needs.
#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/server/server/request_table.h"

namespace vedrix {
namespace {

// Sweeps code numbers through the request lookup and checks tables of cases against the dispatch,
// rights and naming functions. The first test ties the table to the list of names in both
// directions, so a code added to one side alone fails. The later tests pin chosen codes to the
// server that takes them, the check made before they run and the text they translate to. The tests
// share no state and start no server.
TEST(RequestTableTest, EveryNamedCodeHasAnEntryAndNoOtherNumberDoes) {
  // Counts codes that are found, not rows, so two rows with the same code would add only one.
  // Adding or removing a request means changing the expected total below.
  int entries = 0;
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would not
  // end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    const auto info = FindRequest(static_cast<TRequestCode>(code));
    const bool named = !RequestCodeName(static_cast<TRequestCode>(code)).empty();
    // 840 is a request whose name translates to the empty text.
    EXPECT_EQ(info.has_value(), named || code == REQUEST_MODIFYUSERPASSWORD) << code;
    if (info) {
      EXPECT_EQ(info->Code, code);
      ++entries;
    }
  }
  // The rows of the request table (405 locks a record by number, 251 grants
  // a streamed read more blocks).
  EXPECT_EQ(entries, 156);
}

// The two flags are independent: REQUEST_PING goes to both servers, REQUEST_ADDDB only to the
// administration server, REQUEST_OPENCURSOR only to the main one. Where both are false, as for
// 455, each function must answer false for the code.
TEST(RequestTableTest, DispatchByServer) {
  struct Case {
    TRequestCode code;
    bool main;
    bool admin;
  };
  const Case cases[] = {
      {REQUEST_CONNECTPARAMS, true, true},     {REQUEST_PING, true, true},
      {REQUEST_LOGIN, true, true},             {REQUEST_SESSIONPARAMS, true, true},
      {REQUEST_DELALLMEMTABLES, true, false},  {REQUEST_OPENCURSOR, true, false},
      {REQUEST_GETBLOB, true, false},          {REQUEST_GETFILTEROPTIMIZELEVEL, false, false},
      {REQUEST_CALLBACKRESPONSE, false, false}, {REQUEST_MODIFYUSERPASSWORD, true, false},
      {REQUEST_GRANTBLOCKS, false, false},
      {REQUEST_GETUSERNAMES, false, true},     {REQUEST_GETDBNAMES, true, true},
      {REQUEST_GETPROCNAMES, true, true},      {REQUEST_ADDDB, false, true},
      {REQUEST_GETDBUSER, true, true},         {REQUEST_GETPROCUSER, false, true},
      {REQUEST_GETSERVERNAME, true, true},     {REQUEST_GETSERVERDESC, true, true},
      {REQUEST_GETMAINTHREADCACHESIZE, false, false}, {REQUEST_GETADMINTHREADCACHESIZE, false, false},
      {REQUEST_GETMAINADDRESS, false, true},   {REQUEST_GETDATETIME, true, true},
      {REQUEST_GETUTCDATETIME, true, true},    {REQUEST_PROCEDURE, true, false},
      {REQUEST_DELETERECORDBLOCK, true, false}, {455, false, false},
      {1261, false, false},                    {9999, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainServerDispatches(c.code), c.main) << c.code;
    EXPECT_EQ(AdminServerDispatches(c.code), c.admin) << c.code;
  }
}

TEST(RequestTableTest, RightsOfTheMainServerRequests) {
  using enum TDatabaseRight;
  struct Case {
    TRequestCode code;
    TRequestCheck check;
    // Compared only when the check is kDatabaseRight. The drRead in the rows for
    // REQUEST_OPENDATADIR, REQUEST_PROCEDURE and REQUEST_ADDUSER just fills the field.
    TDatabaseRight right;
  };
  const Case cases[] = {
      {REQUEST_BACKUP, TRequestCheck::kDatabaseRight, drBackup},
      {REQUEST_BACKUPINFO, TRequestCheck::kDatabaseRight, drRestore},
      {REQUEST_RESTORE, TRequestCheck::kDatabaseRight, drRestore},
      {REQUEST_OPENCURSOR, TRequestCheck::kDatabaseRight, drRead},
      {REQUEST_APPENDRECORD, TRequestCheck::kDatabaseRight, drInsert},
      {REQUEST_MODIFYRECORD, TRequestCheck::kDatabaseRight, drUpdate},
      {REQUEST_DELETERECORD, TRequestCheck::kDatabaseRight, drDelete},
      {REQUEST_CREATETABLE, TRequestCheck::kDatabaseRight, drCreate},
      {REQUEST_ALTERTABLE, TRequestCheck::kDatabaseRight, drAlter},
      {REQUEST_REPAIRTABLE, TRequestCheck::kDatabaseRight, drMaintain},
      {REQUEST_EMPTYTABLE, TRequestCheck::kDatabaseRight, drDelete},
      {REQUEST_DELETETABLE, TRequestCheck::kDatabaseRight, drDrop},
      {REQUEST_RENAMETABLE, TRequestCheck::kDatabaseRight, drRename},
      {REQUEST_IMPORTTABLE, TRequestCheck::kDatabaseRight, drInsert},
      {REQUEST_LOADFROMSTREAM, TRequestCheck::kDatabaseRight, drInsert},
      {REQUEST_DELETEALLINDEXES, TRequestCheck::kDatabaseRight, drDrop},
      {REQUEST_SAVERESULT, TRequestCheck::kDatabaseRight, drCreate},
      {REQUEST_OPENDATADIR, TRequestCheck::kReadOnOpen, drRead},
      {REQUEST_PROCEDURE, TRequestCheck::kProcedureExecute, drRead},
      {REQUEST_ADDUSER, TRequestCheck::kAdministrator, drRead},
      // Reading a whole table out needs the read right like any read.
      {REQUEST_EXPORTTABLE, TRequestCheck::kDatabaseRight, drRead},
      {REQUEST_SAVETOSTREAM, TRequestCheck::kDatabaseRight, drRead},
  };
  for (const Case& c : cases) {
    const auto info = FindRequest(c.code);
    // An assertion, since the lines after it dereference the result. A missing entry therefore
    // ends the test and leaves the remaining cases unchecked.
    ASSERT_TRUE(info) << c.code;
    EXPECT_EQ(info->Check, c.check) << c.code;
    if (c.check == TRequestCheck::kDatabaseRight) {
      EXPECT_EQ(info->Right, c.right) << c.code;
    }
  }
  // These codes must have an entry whose check is kNone, which is different from having no entry.
  for (TRequestCode unchecked : {REQUEST_PREPARESTMT, REQUEST_GETCURRECORD, REQUEST_GETDBNAMES}) {
    EXPECT_EQ(FindRequest(unchecked)->Check, TRequestCheck::kNone) << unchecked;
  }
}

// Empty text does not prove that a code is missing from the table: REQUEST_MODIFYUSERPASSWORD has
// an entry and still translates to it, just as 455 does.
TEST(RequestTableTest, NamesTranslateAsTracesPrintThem) {
  EXPECT_EQ(TDataEngineBase::TranslateRequestConstant(REQUEST_PING), "REQUEST_PING");
  EXPECT_EQ(TDataEngineBase::TranslateRequestConstant(REQUEST_GETMAINTHREADCACHESIZE),
            "REQUEST_GETMAINTHREADCACHESIZE");
  EXPECT_EQ(TDataEngineBase::TranslateRequestConstant(REQUEST_MODIFYUSERPASSWORD), "");
  EXPECT_EQ(TDataEngineBase::TranslateRequestConstant(455), "");
}

}  // namespace
}  // namespace vedrix
