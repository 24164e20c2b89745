// The dispatcher of both listeners: whether a request may run at all (a
// live session, a logged-in user), the session lock around it, and the
// handlers of the requests that concern the session as a whole: connect,
// reconnect, login, logout, ping, session options, table passwords, a
// client computer's in-memory tables, the user's own password, the lists
// of databases and procedures, the user's own rights, and the server's
// name, description and clock. Data requests go to the server's data
// request handler.
//
// Before a session exists only connect, ping, reconnect and logout are
// served; with a session but before login also login; everything else gets
// the invalid-request reply (11308) and the connection stays open.
#pragma once

#include "engine/lib/request_codes.h"
#include "engine/server/server/connection_thread.h"

namespace vedrix {

// Handles `request` on `connection`, leaving the reply in `request`.
void DispatchRequest(TConnection& connection, TRequest& request);

// The next reply of a request answered by a stream (its NextReply), under
// the session lock: true while further replies follow. When the session is
// gone or the handler fails, the reply is the end of the stream alone.
bool ContinueRequest(TConnection& connection, TRequest& request);

// Requests that a client sends while a callback of the server waits for
// its answer and that are refused then: they would end or re-bind the
// session, or free an object the interrupted request may be using.
bool RefusedWhileNested(TRequestCode code);

}  // namespace vedrix
