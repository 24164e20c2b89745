// The main server's statement handlers: create (790), prepare (800),
// execute (810) and free (820) an SQL statement, and keep a statement's
// result as a table (830).
//
// A statement works on a directory the client opened and checks the
// user's rights itself (through the session's rights hooks) on every table
// it reads or writes. Its result cursor is registered as a cursor of the
// session, so that the client reads it with the cursor requests; it lives
// until the statement is prepared again or freed.
//
// What a client sends is checked before it is used: the SQL text's length
// against its item, the parameter list against the block, and the target
// of a kept result: a configured database the user may create tables in,
// and a plain table name inside that database's folder.
#pragma once

#include "engine/server/server/data_handlers.h"

namespace vedrix {

void RegisterStatementHandlers(TDataHandlers& handlers);

}  // namespace vedrix
