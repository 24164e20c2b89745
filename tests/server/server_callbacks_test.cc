// The calls a server makes to its client while a request runs, each of the
// nine types against each way the client's handler can fail: the request
// ends with an error naming the cause or completes, the server takes the
// answer that stands for none where no usable answer came, the same
// session's next request is served, and other users are served meanwhile.
// A test request (the procedure code, taken over by the rig) makes one call
// of the type it names through the server's one way of asking, and replies
// what it took as the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <tuple>

#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/handler_context.h"
#include "engine/server/wire/callback_messages.h"
#include "server_test_support.h"

namespace vedrix {
namespace {

using test::Request;
using test::TServerRig;

struct TTypeItem {
  std::uint16_t Type = 0;
  static constexpr auto kFields = std::tuple{&TTypeItem::Type};
};
// What the server took as the answer: -1 none came, -2 the call only
// reports, else the answer's value.
struct TTakenItem {
  std::int32_t Taken = 0;
  static constexpr auto kFields = std::tuple{&TTakenItem::Taken};
};
constexpr std::int32_t kNone = -1;
constexpr std::int32_t kReportOnly = -2;

template <typename TAnswer, typename TCall>
std::optional<TAnswer> Ask(TConnection& c, std::uint16_t type, const TCall& call) {
  return AskClient<TAnswer>(c, type, [&](TMessageWriter& w) { PackMessage(w, call, c.ClientVersion); });
}

// What the server took in the last test request, also when the client
// never read the reply.
std::atomic<std::int32_t> g_last_taken{0};

void CallOneType(THandlerContext& context) {
  const std::uint16_t type = UnpackMessage<TTypeItem>(context.Items()).Type;
  TConnection& c = context.Connection();
  const TWireBytes record{1, 2, 3, 4};
  std::int32_t taken = kReportOnly;
  const auto value = [](const auto& answer, auto member) -> std::int32_t {
    return answer ? static_cast<std::int32_t>((*answer).*member) : kNone;
  };
  switch (type) {
    case kPasswordCallback:
      taken = value(AskClient<TPasswordAnswer>(c, type, {}), &TPasswordAnswer::Given);
      break;
    case kRecordFilterCallback:
      taken = value(Ask<TRecordFilterAnswer>(c, type, TRecordFilterCall{record, 7, {}}), &TRecordFilterAnswer::Passes);
      break;
    case kAbortProgressCallback:
      taken = value(Ask<TAbortProgressAnswer>(c, type, TAbortProgressCall{50, false}), &TAbortProgressAnswer::Abort);
      break;
    case kDataLostCallback:
      taken = value(Ask<TDataLostAnswer>(c, type, TDataLostCallbackItems{1, "Feld", true, false}),
                    &TDataLostAnswer::Continue);
      break;
    case kProcedureProgressCallback:
      taken = value(Ask<TProcedureProgressAnswer>(c, type, TProcedureProgressCall{"half way", 50, false}),
                    &TProcedureProgressAnswer::Stop);
      break;
    case kCachedUpdateErrorCallback:
      taken = value(Ask<TCachedUpdateErrorAnswer>(
                        c, type, TCachedUpdateErrorCall{record, record, 7, 1, {false}, TErrorItems{}}),
                    &TCachedUpdateErrorAnswer::Response);
      break;
    case kProgressCallback:
      TellClient(c, type, [&](TMessageWriter& w) { PackMessage(w, TProgressCall{50}, c.ClientVersion); });
      break;
    case kSteppedProgressCallback:
      TellClient(c, type, [&](TMessageWriter& w) { PackMessage(w, TSteppedProgressCall{"Schritt", 50}, c.ClientVersion); });
      break;
    case kLogCallback:
      TellClient(c, type, [&](TMessageWriter& w) { PackMessage(w, TLogCall{"Zeile"}, c.ClientVersion); });
      break;
    default:
      break;
  }
  g_last_taken = taken;
  PackMessage(context.Reply(), TTakenItem{taken});
}

// How the client's handler fails (kAnswers: it does not).
enum class TMode { kAnswers, kThrows, kNotSet, kUnreadable, kTwice, kConnectionLost, kNever };

const char* ModeName(TMode mode) {
  switch (mode) {
    case TMode::kAnswers: return "answers";
    case TMode::kThrows: return "throws";
    case TMode::kNotSet: return "not set";
    case TMode::kUnreadable: return "answers unreadably";
    case TMode::kTwice: return "answers twice";
    case TMode::kConnectionLost: return "drops the connection";
    case TMode::kNever: return "never answers";
  }
  return "";
}

struct THookFailed : std::runtime_error {
  THookFailed() : std::runtime_error("the hook failed") {}
};

// The answer a handler that works gives, and the one that stands for none.
std::int32_t GoodAnswer(std::uint16_t type) {
  switch (type) {
    case kPasswordCallback: return 1;
    case kRecordFilterCallback: return 1;
    case kAbortProgressCallback: return 0;
    case kDataLostCallback: return 1;
    case kProcedureProgressCallback: return 0;
    case kCachedUpdateErrorCallback: return 3;
    default: return kReportOnly;
  }
}
std::int32_t AnswerForNone(std::uint16_t type) {
  switch (type) {
    case kPasswordCallback: return 0;
    case kRecordFilterCallback: return 0;
    case kAbortProgressCallback: return 1;
    case kDataLostCallback: return 0;
    case kProcedureProgressCallback: return 1;
    case kCachedUpdateErrorCallback: return 0;
    default: return kReportOnly;
  }
}

// The items of the good answer to a call of `type`.
TCallbackAnswer PackGood(std::uint16_t type, TEngineVersion peer) {
  switch (type) {
    case kPasswordCallback: return AnswerWith(TPasswordAnswer{true}, peer);
    case kRecordFilterCallback: return AnswerWith(TRecordFilterAnswer{true}, peer);
    case kAbortProgressCallback: return AnswerWith(TAbortProgressAnswer{false}, peer);
    case kDataLostCallback: return AnswerWith(TDataLostAnswer{true, false}, peer);
    case kProcedureProgressCallback: return AnswerWith(TProcedureProgressAnswer{false}, peer);
    case kCachedUpdateErrorCallback: return AnswerWith(TCachedUpdateErrorAnswer{3}, peer);
    default: return [](TMessageWriter&) {};
  }
}

class ServerCallbacksTest : public ::testing::Test {
 protected:
  ServerCallbacksTest() {
    auto handlers = StandardDataHandlers();
    handlers->Register(REQUEST_PROCEDURE, CallOneType);
    InstallDataHandlers(rig_.Server(), handlers);
    // A wait for an answer ends after a second of silence.
    rig_.ChangeSettings([](TServerSettings& s) { s.ConnectTimeout = 1; });
  }

  // What the handler of `mode` does when the call of `type` comes: it reads
  // the call's items, then fails as `mode` says or answers well.
  TCallbackAnswer Handle(TRemoteSession& client, TMode mode, std::uint16_t type, TMessageReader& call) {
    const TEngineVersion peer = client.RemoteVersion();
    ++asked_;
    switch (type) {
      case kRecordFilterCallback: UnpackMessage<TRecordFilterCall>(call, peer); break;
      case kAbortProgressCallback: UnpackMessage<TAbortProgressCall>(call, peer); break;
      case kDataLostCallback: UnpackMessage<TDataLostCallbackItems>(call, peer); break;
      case kCachedUpdateErrorCallback: UnpackMessage<TCachedUpdateErrorCall>(call, peer); break;
      case kProgressCallback: UnpackMessage<TProgressCall>(call, peer); break;
      case kSteppedProgressCallback: UnpackMessage<TSteppedProgressCall>(call, peer); break;
      case kLogCallback: UnpackMessage<TLogCall>(call, peer); break;
      default: break;
    }
    switch (mode) {
      case TMode::kThrows:
        throw THookFailed();
      case TMode::kUnreadable:
        return [](TMessageWriter&) {};
      case TMode::kTwice:
        client.AnswerCallback(PackGood(type, peer));
        break;
      case TMode::kConnectionLost:
        client.Disconnect();
        break;
      case TMode::kNever: {
        // Silent until the server gives up on the answer; another user is
        // served meanwhile.
        const std::int32_t session = client.RemoteId();
        const auto closed = [&] {
          for (const TDataLogRecord& record : rig_.Log()) {
            if (record.Text == "Connection closed" && record.ClientSession == session) return true;
          }
          return false;
        };
        auto other = rig_.LoggedInClient();
        Request(*other, REQUEST_GETSERVERNAME);
        std::string name;
        other->UnpackString(name);
        EXPECT_EQ(name, "Rig");
        EXPECT_TRUE(TServerRig::WaitFor(closed));
        other->Logout();
        break;
      }
      default:
        break;
    }
    return PackGood(type, peer);
  }

  // Sends the test request for `type`: the value the server took, or the
  // failure the request raised (`error` the engine code, 0 another).
  std::int32_t Call(TRemoteSession& client, TMode mode, std::uint16_t type, int& error, bool& hook_raised) {
    error = -1;
    hook_raised = false;
    if (mode != TMode::kNotSet) {
      client.OnPassword = [&, mode] {
        TMessageReader none;
        Handle(client, mode, kPasswordCallback, none);
        return true;
      };
      client.OnProcedureProgress = [&, mode](const std::string&, std::uint16_t, bool& stop) {
        TMessageReader none;
        Handle(client, mode, kProcedureProgressCallback, none);
        stop = false;
      };
    } else {
      client.OnPassword = nullptr;
      client.OnProcedureProgress = nullptr;
    }
    try {
      TRemoteRequest request(client, REQUEST_PROCEDURE);
      PackMessage(request.Items(), TTypeItem{type});
      TRemoteCallbackAnswer answer;
      if (mode != TMode::kNotSet) {
        answer = [&, mode](std::uint16_t t, TMessageReader& call) { return Handle(client, mode, t, call); };
      }
      const std::int32_t taken = UnpackMessage<TTakenItem>(request.Run(answer)).Taken;
      error = 0;
      return taken;
    } catch (const THookFailed&) {
      hook_raised = true;
    } catch (const EVEDRIXEngineError& e) {
      error = e.ErrorCode();
    }
    return kNone;
  }

  TServerRig rig_;
  int asked_ = 0;
};

TEST_F(ServerCallbacksTest, EveryCallbackTypeSurvivesEveryWayItsHandlerFails) {
  const std::uint16_t types[] = {kPasswordCallback,        kRecordFilterCallback, kProgressCallback,
                                 kAbortProgressCallback,   kSteppedProgressCallback, kLogCallback,
                                 kDataLostCallback,        kProcedureProgressCallback, kCachedUpdateErrorCallback};
  const TMode modes[] = {TMode::kAnswers, TMode::kThrows,         TMode::kNotSet, TMode::kUnreadable,
                         TMode::kTwice,   TMode::kConnectionLost, TMode::kNever};
  for (const std::uint16_t type : types) {
    const bool waits = CallbackWaits(type);
    const bool own = type == kPasswordCallback || type == kProcedureProgressCallback;
    for (const TMode mode : modes) {
      // A call that only reports is not waited for; the session answers
      // its own calls from a hook that gives no items.
      if (!waits && (mode == TMode::kUnreadable || mode == TMode::kNever)) continue;
      if (own && mode == TMode::kUnreadable) continue;
      SCOPED_TRACE(std::string("type ") + std::to_string(type) + ", handler " + ModeName(mode));
      auto client = rig_.LoggedInClient();
      int error = -1;
      bool hook_raised = false;
      asked_ = 0;
      const std::int32_t taken = Call(*client, mode, type, error, hook_raised);
      switch (mode) {
        case TMode::kAnswers:
        case TMode::kTwice:
          EXPECT_EQ(error, 0);
          EXPECT_EQ(taken, GoodAnswer(type));
          break;
        case TMode::kThrows:
          EXPECT_TRUE(hook_raised);
          break;
        case TMode::kNotSet:
          EXPECT_EQ(error, 0);
          // Without a hook a running procedure goes on, as the server
          // proposes; every other question gets the answer for none.
          EXPECT_EQ(taken, type == kProcedureProgressCallback ? 0 : AnswerForNone(type));
          break;
        case TMode::kUnreadable:
          EXPECT_EQ(error, VEDRIX_REMOTECALLBACKERR);
          break;
        case TMode::kConnectionLost:
          EXPECT_EQ(error, VEDRIX_REMOTECOMMLOST);
          break;
        case TMode::kNever:
          EXPECT_EQ(error, VEDRIX_REMOTECOMMLOST);
          break;
      }
      if (mode != TMode::kNotSet) EXPECT_EQ(asked_, 1);
      // A handler that raised: the server took the answer for none, as a
      // request that works shows.
      if (mode == TMode::kThrows) EXPECT_EQ(g_last_taken.load(), AnswerForNone(type));
      // The same session's next request is served.
      EXPECT_EQ(Call(*client, TMode::kAnswers, type, error, hook_raised), GoodAnswer(type));
      EXPECT_EQ(error, 0);
      Request(*client, REQUEST_GETSERVERNAME);
      std::string name;
      client->UnpackString(name);
      EXPECT_EQ(name, "Rig");
      client->Logout();
    }
  }
}

}  // namespace
}  // namespace vedrix
