// One request of a remote directory or cursor.
#include "engine/server/client/remote_request.h"

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

TRemoteRequest::TRemoteRequest(TRemoteSession& Session, TRequestCode Code) : session_(Session) {
  session_.StartRemoteRequest();
  // The destructor does not run for an object whose constructor throws, so a failure after the
  // lock is taken must release it here.
  try {
    session_.CheckForConnection(true);
    session_.SetRequestCode(Code);
    session_.BeginPack();
  } catch (...) {
    session_.EndRemoteRequest();
    throw;
  }
}

// Nothing is packed here; the ticket decides whether Receive has a reply to read.
TRemoteRequest::TRemoteRequest(TRemoteSession& Session, TAhead Ahead) : session_(Session) {
  claimed_ = session_.StartRemoteRequestClaiming(Ahead.Ticket);
}

TRemoteRequest::~TRemoteRequest() { session_.EndRemoteRequest(); }

std::uint64_t TRemoteRequest::SendAhead() { return session_.SendAhead(); }

TMessageReader& TRemoteRequest::Run(const TRemoteCallbackAnswer& Answer) {
  session_.EndPack();
  session_.Send();
  return Receive(Answer);
}

// Shared end of both ways to ask: Run comes here after sending, a claimed request comes directly.
// The claim is noted before anything can be rethrown, so a failing reply counts as taken too.
TMessageReader& TRemoteRequest::Receive(const TRemoteCallbackAnswer& Answer) {
  const std::exception_ptr handler_error = session_.ReceiveAnswering(Answer);
  if (claimed_) session_.NoteClaimedReply();
  // A hook's own exception is the caller's answer, before the server's.
  if (handler_error) std::rethrow_exception(handler_error);
  session_.CheckForException();
  return session_.Reply();
}

}  // namespace vedrix
