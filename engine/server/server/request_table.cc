// The dispatch and rights table of the request codes.
#include "engine/server/server/request_table.h"

#include <algorithm>
#include <iterator>

namespace vedrix {
namespace {

using enum TRequestServer;
using enum TDatabaseRight;

// Maps each request code to the server that dispatches it and the check it needs, in one constant
// table sorted by code. The small builder functions fill in the rows, a compile-time test proves
// their order, and FindRequest relies on that order for its binary search. The two dispatch
// predicates look a code up through FindRequest and judge by the row's Server alone, so a code
// without a row is dispatched by neither server.
constexpr TRequestInfo Main(TRequestCode code) { return {code, kMain, TRequestCheck::kNone, drRead}; }
// For requests that need one particular right on their database. The handlers for appending,
// modifying and deleting a record name the same rights in their own RequireRight calls, so
// changing such a row means changing the handler with it.
constexpr TRequestInfo MainRight(TRequestCode code, TDatabaseRight right) {
  return {code, kMain, TRequestCheck::kDatabaseRight, right};
}
// Marks the row for the administrator check; drRead merely fills the Right field, which that check
// does not use.
constexpr TRequestInfo Admin(TRequestCode code) { return {code, kAdmin, TRequestCheck::kAdministrator, drRead}; }
// Both dispatch predicates return true for such a row. It carries no check, so a request that
// needs a right on one of the servers cannot be described with this builder.
constexpr TRequestInfo Both(TRequestCode code) { return {code, kBoth, TRequestCheck::kNone, drRead}; }
// Keeps a known code in the table although both predicates answer false for it. FindRequest still
// returns its row, which tells it apart from a number that is no request code at all.
constexpr TRequestInfo Neither(TRequestCode code) { return {code, kNone, TRequestCheck::kNone, drRead}; }

// Ascending by code.
constexpr TRequestInfo kRequests[] = {
    Both(REQUEST_CONNECTPARAMS), Both(REQUEST_PING), Both(REQUEST_RECONNECT), Both(REQUEST_LOGIN),
    Both(REQUEST_LOGOUT), Both(REQUEST_SESSIONPARAMS), Main(REQUEST_DELALLMEMTABLES),
    Main(REQUEST_GETTABLENAMES), {REQUEST_OPENDATADIR, kMain, TRequestCheck::kReadOnOpen, drRead},
    Main(REQUEST_CLOSEDATADIR), Main(REQUEST_ADDPASSWORD), Main(REQUEST_DELPASSWORD),
    Main(REQUEST_DELALLPASSWORDS), Main(REQUEST_STARTTRANS), Main(REQUEST_COMMITTRANS),
    Main(REQUEST_ROLLBACKTRANS), MainRight(REQUEST_BACKUP, drBackup), MainRight(REQUEST_BACKUPINFO, drRestore),
    MainRight(REQUEST_RESTORE, drRestore), Main(REQUEST_CREATECURSOR), MainRight(REQUEST_OPENCURSOR, drRead),
    Main(REQUEST_CLOSECURSOR), Main(REQUEST_FREECURSOR), Main(REQUEST_SETINDEXNAME), Main(REQUEST_SETTOBEGIN),
    Main(REQUEST_SETTOEND), Main(REQUEST_SETTORECNO), Main(REQUEST_SETTOCURSOR), Main(REQUEST_GETCURRECORD),
    Main(REQUEST_CLONECURRECORD), Main(REQUEST_GETNEXTRECORD), Neither(REQUEST_GRANTBLOCKS),
    Main(REQUEST_GETPRIORRECORD),
    MainRight(REQUEST_APPENDRECORD, drInsert), MainRight(REQUEST_MODIFYRECORD, drUpdate),
    MainRight(REQUEST_DELETERECORD, drDelete), Main(REQUEST_CANCELRECORD), Main(REQUEST_FLUSHBUFFERS),
    Main(REQUEST_FLUSHOSBUFFERS), Main(REQUEST_REFRESH), Main(REQUEST_SETTOBOOKMARK), Main(REQUEST_FIND),
    Main(REQUEST_LOCATE), Main(REQUEST_SETRANGE), Main(REQUEST_RESETRANGE), Main(REQUEST_LOCKTABLE),
    Main(REQUEST_UNLOCKTABLE), Main(REQUEST_LOCKRECORD), Main(REQUEST_UNLOCKRECORD), Main(REQUEST_LOCKSEMAPHORE),
    Main(REQUEST_UNLOCKSEMAPHORE), Main(REQUEST_GETDATAHEADER), Main(REQUEST_TABLEEXISTS),
    Main(REQUEST_TABLESIZE), MainRight(REQUEST_CREATETABLE, drCreate), MainRight(REQUEST_ALTERTABLE, drAlter),
    MainRight(REQUEST_REPAIRTABLE, drMaintain), MainRight(REQUEST_UPGRADETABLE, drMaintain),
    MainRight(REQUEST_EMPTYTABLE, drDelete), MainRight(REQUEST_DELETETABLE, drDrop),
    MainRight(REQUEST_RENAMETABLE, drRename), MainRight(REQUEST_OPTIMIZETABLE, drMaintain),
    MainRight(REQUEST_COPYTABLE, drCreate), MainRight(REQUEST_IMPORTTABLE, drInsert), MainRight(REQUEST_EXPORTTABLE, drRead),
    MainRight(REQUEST_LOADFROMSTREAM, drInsert), MainRight(REQUEST_SAVETOSTREAM, drRead),
    MainRight(REQUEST_ADDPRIMARYINDEX, drCreate), MainRight(REQUEST_ADDSECONDARYINDEX, drCreate),
    MainRight(REQUEST_DELETEINDEX, drDrop), MainRight(REQUEST_DELETEALLINDEXES, drDrop), Main(REQUEST_OPENBLOB),
    Main(REQUEST_FREEBLOB), Main(REQUEST_FREEALLBLOBS), Main(REQUEST_GETBLOB), Main(REQUEST_PUTBLOB),
    Main(REQUEST_TRUNCATEBLOB), Main(REQUEST_GETBLOBSIZE), Main(REQUEST_TEXTINDEXPARAMS),
    Main(REQUEST_ADDEXPRFILTER), Main(REQUEST_ADDCALLBACKFILTER), Main(REQUEST_DROPFILTER),
    Main(REQUEST_ACTIVATEFILTER), Main(REQUEST_DEACTIVATEFILTER), Neither(REQUEST_GETFILTEROPTIMIZELEVEL),
    Neither(REQUEST_CALLBACKRESPONSE), Main(REQUEST_CREATESTMT), Main(REQUEST_PREPARESTMT),
    Main(REQUEST_EXECUTESTMT), Main(REQUEST_FREESTMT), MainRight(REQUEST_SAVERESULT, drCreate),
    Main(REQUEST_MODIFYUSERPASSWORD), Admin(REQUEST_GETUSERNAMES), Admin(REQUEST_ADDUSER),
    Admin(REQUEST_MODIFYUSER), Admin(REQUEST_DELETEUSER), Admin(REQUEST_GETUSER), Both(REQUEST_GETDBNAMES),
    Both(REQUEST_GETPROCNAMES), Admin(REQUEST_ADDDB), Admin(REQUEST_ADDPROC), Admin(REQUEST_MODIFYDB),
    Admin(REQUEST_MODIFYPROC), Admin(REQUEST_DELETEDB), Admin(REQUEST_DELETEPROC), Admin(REQUEST_GETDB),
    Admin(REQUEST_GETPROC), Admin(REQUEST_GETDBUSERNAMES), Admin(REQUEST_GETPROCUSERNAMES),
    Admin(REQUEST_ADDDBUSER), Admin(REQUEST_ADDPROCUSER), Admin(REQUEST_MODIFYDBUSER),
    Admin(REQUEST_MODIFYPROCUSER), Admin(REQUEST_DELETEDBUSER), Admin(REQUEST_DELETEPROCUSER),
    Both(REQUEST_GETDBUSER), Admin(REQUEST_GETPROCUSER), Admin(REQUEST_GETEVENTNAMES), Admin(REQUEST_ADDEVENT),
    Admin(REQUEST_MODIFYEVENT), Admin(REQUEST_DELETEEVENT), Admin(REQUEST_GETEVENT), Admin(REQUEST_MODIFYCONFIG),
    Admin(REQUEST_GETCONFIG), Admin(REQUEST_GETLOGCOUNT), Admin(REQUEST_GETLOGRECORD),
    Both(REQUEST_GETSERVERNAME), Both(REQUEST_GETSERVERDESC), Admin(REQUEST_STARTSERVER),
    Admin(REQUEST_STOPSERVER), Admin(REQUEST_GETUPTIME), Admin(REQUEST_GETMEMORYUSAGE),
    Admin(REQUEST_GETMAINPORT), Admin(REQUEST_GETADMINPORT), Admin(REQUEST_GETMAINADDRESS),
    Neither(REQUEST_GETMAINTHREADCACHESIZE), Admin(REQUEST_GETADMINADDRESS),
    Neither(REQUEST_GETADMINTHREADCACHESIZE), Admin(REQUEST_GETSESSIONS), Admin(REQUEST_GETCONNECTEDSESSIONS),
    Admin(REQUEST_GETSESSIONINFO), Admin(REQUEST_DISCONNECTSESSION), Admin(REQUEST_REMOVESESSION),
    Both(REQUEST_GETDATETIME), Both(REQUEST_GETUTCDATETIME),
    {REQUEST_PROCEDURE, kMain, TRequestCheck::kProcedureExecute, drRead},
    Main(REQUEST_READNEXTRECORDBLOCK), Main(REQUEST_READPRIORRECORDBLOCK), Main(REQUEST_READFIRSTRECORDBLOCK),
    Main(REQUEST_READLASTRECORDBLOCK), Main(REQUEST_READABSOLUTERECORDBLOCK),
    Main(REQUEST_READBOOKMARKRECORDBLOCK), Main(REQUEST_REFRESHRECORDBLOCK), Main(REQUEST_ADDRECORDBLOCK),
    Main(REQUEST_UPDATERECORDBLOCK), Main(REQUEST_DELETERECORDBLOCK),
};

// Compares each row with the one before it, starting at the second. It is constexpr so that the
// assertion below can run it during the build.
constexpr bool RequestsAreSorted() {
  for (std::size_t i = 1; i < std::size(kRequests); ++i) {
    // Equal neighbours fail as well, so no code can have two rows. With codes 5, 7, 7 the test
    // passes at i = 1 (5 < 7) and fails at i = 2 (7 >= 7).
    if (kRequests[i - 1].Code >= kRequests[i].Code) return false;
  }
  return true;
}
// A row added in the wrong place stops the build instead of making lookups miss codes at run time.
// Place a new row by the numeric value of its code, not by its name or topic.
static_assert(RequestsAreSorted(), "request table out of order");

}  // namespace

std::optional<TRequestInfo> FindRequest(TRequestCode code) {
  const auto* end = std::end(kRequests);
  // Finds the first row whose code is not below the one sought. With rows 10, 20 and 30, a search
  // for 20 stops at 20, one for 25 stops at 30 and one for 35 reaches the end.
  const auto* it = std::lower_bound(std::begin(kRequests), end, code,
                                    [](const TRequestInfo& entry, TRequestCode value) { return entry.Code < value; });
  // The end test must come first, since the end pointer may not be dereferenced. The second test
  // turns away a neighbour: 25 stopping at 30 gives nothing.
  if (it == end || it->Code != code) return std::nullopt;
  return *it;
}

bool MainServerDispatches(TRequestCode code) {
  const auto info = FindRequest(code);
  // An unknown code has no `info`, so the first operand yields false before the row is read.
  return info && (info->Server == kMain || info->Server == kBoth);
}

bool AdminServerDispatches(TRequestCode code) {
  const auto info = FindRequest(code);
  // Rows for both servers count here as well as in MainServerDispatches, so the two answers do not
  // exclude each other.
  return info && (info->Server == kAdmin || info->Server == kBoth);
}

}  // namespace vedrix
