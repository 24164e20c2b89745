// What the servers do with each request code: which server dispatches it
// and which right the main server checks before it runs. The codes and
// their names live in engine/lib/request_codes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/lib/request_codes.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

// The server that dispatches a code. kNone: named but never dispatched (the
// callback answer outside a callback exchange, the codes no server serves);
// every server answers those with 11308.
enum class TRequestServer : std::uint8_t { kNone, kMain, kAdmin, kBoth };

// Database rights (TDatabaseRight, the SQL engine's right numbers): bit n
// of a rights set is right n.
using TDatabaseRights = std::uint32_t;
inline constexpr TDatabaseRights kAllDatabaseRights = 0x7FF;
constexpr TDatabaseRights RightBit(TDatabaseRight right) { return TDatabaseRights{1} << static_cast<unsigned>(right); }

enum class TProcedureRight : std::uint8_t { prExecute };
using TProcedureRights = std::uint32_t;
constexpr TProcedureRights RightBit(TProcedureRight right) { return TProcedureRights{1} << static_cast<unsigned>(right); }

// The check a request needs before it runs.
enum class TRequestCheck : std::uint8_t {
  kNone,               // no right checked by the handler
  kDatabaseRight,      // the right in `Right` on the request's directory
  kReadOnOpen,         // opening a configured database needs read access to it
  kProcedureExecute,   // running a procedure needs the execute right
  kAdministrator,      // admin-server requests need an administrator's login
};

struct TRequestInfo {
  TRequestCode Code = 0;
  TRequestServer Server = TRequestServer::kNone;
  TRequestCheck Check = TRequestCheck::kNone;
  TDatabaseRight Right = TDatabaseRight::drRead;  // meaningful for kDatabaseRight
};

// The entry of `code`, or nothing for a number that is not a request code.
std::optional<TRequestInfo> FindRequest(TRequestCode code);
// True when the main (or admin) server dispatches `code` as a top-level
// request; false means the invalid-request reply (11308).
bool MainServerDispatches(TRequestCode code);
bool AdminServerDispatches(TRequestCode code);

}  // namespace vedrix
