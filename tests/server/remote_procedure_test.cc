// Server procedures called over a loopback server: the parameter list of
// every value type there and back, the user's right to run a procedure,
// progress answered by the client, the inside-engine flag, and damaged
// parameter lists refused on both sides of the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/field_types.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/wire/parameter_list.h"
#include "engine/server/server/procedure_handlers.h"
#include "engine/server/client/remote_procedure.h"
#include "server_test_support.h"
#include "wire_test_support.h"

namespace vedrix::test {
namespace {

// Fills in only what a parameter needs. Offset is left at its default, since TParameterList::Add
// takes the definition from here; a case that packs a definition by hand has to set Offset itself
// when it matters.
TFieldDefinition Definition(const std::string& name, TEngineDataType type, std::uint16_t size,
                            TEngineSubType sub_type = stNONE) {
  TFieldDefinition definition;
  definition.FieldName = name;
  definition.DataType = type;
  definition.SubType = sub_type;
  definition.DataSize = size;
  return definition;
}

// Byte i is first + 7 * i, cut to eight bits: Bytes(4, 5) is 5, 12, 19, 26. Neighbouring bytes
// differ, so a shifted or reordered value does not compare equal.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
  return bytes;
}

// One parameter of every value type, a NULL among them, a memo, a picture
// and an empty BLOB.
TParameterList EveryType() {
  // The order matters to callers. The 13 scalars take indexes 0 to 12, "N" is 13, and the BLOBs
  // "M", "G" and "E" are 14 to 16; EveryTypeSurvivesTheWire picks the memo by its index.
  TParameterList list;
  const struct {
    const char* name;
    TEngineDataType type;
    std::uint16_t size;
  } scalars[] = {{"S", dtSTRING, 11},  {"D", dtDATE, 4},       {"B", dtBOOLEAN, 2},  {"SI", dtSMALLINT, 2},
                 {"I", dtINTEGER, 4},  {"F", dtFLOAT, 8},      {"BCD", dtBCD, 34},   {"BY", dtBYTES, 5},
                 {"T", dtTIME, 4},     {"TS", dtTIMESTAMP, 8}, {"W", dtWORD, 2},     {"VB", dtVARBYTES, 9},
                 {"LI", dtLARGEINT, 8}};
  // Each scalar starts from its own seed, so two swapped values show up. The bytes are raw
  // patterns, not well-formed dates or strings, because the tests compare bytes only. "I" gets
  // seed 5, thus 5, 12, 19, 26: with either end as the high byte, the doubling done by the "Echo"
  // procedure stays within 32 bits.
  std::uint8_t seed = 1;
  for (const auto& scalar : scalars) {
    const std::size_t index = list.Add(Definition(scalar.name, scalar.type, scalar.size));
    const auto value = Bytes(scalar.size, seed++);
    list.SetValue(index, value.data(), value.size());
  }
  list.Add(Definition("N", dtINTEGER, 4));  // stays NULL
  list.SetBlob(list.Add(Definition("M", dtBLOB, 8, stMEMO)), "a memo of some length");
  // The length is passed explicitly because the data starts with a zero byte; built from the bare
  // literal the string would be empty. Four control bytes and the seven letters make 11.
  list.SetBlob(list.Add(Definition("G", dtBLOB, 8, stGRAPHIC)), std::string("\0\1\2\3picture", 11));
  list.SetBlob(list.Add(Definition("E", dtBLOB, 8)), "");
  return list;
}

// Both lists hold the same definitions, NULL flags, values and BLOB bytes
// (the BLOB numbers in the slots are each side's own).
void ExpectSameParameters(const TParameterList& expected, const TParameterList& actual) {
  // A fatal assertion in a helper leaves the helper only, not the test that called it. It has to
  // come first, as the loop indexes both lists by the expected count.
  ASSERT_EQ(expected.Count(), actual.Count());
  for (std::size_t i = 0; i < expected.Count(); ++i) {
    const TFieldDefinition& e = expected.Definitions()[i];
    const TFieldDefinition& a = actual.Definitions()[i];
    SCOPED_TRACE(e.FieldName);
    EXPECT_EQ(e.FieldName, a.FieldName);
    EXPECT_EQ(e.DataType, a.DataType);
    EXPECT_EQ(e.SubType, a.SubType);
    EXPECT_EQ(e.DataSize, a.DataSize);
    EXPECT_EQ(e.Offset, a.Offset);
    EXPECT_EQ(expected.IsNull(i), actual.IsNull(i));
    // A BLOB is compared through Blob(), which gives its bytes; comparing the slot with Value()
    // would compare BLOB numbers that may rightly differ between the two sides.
    if (e.DataType == dtBLOB) {
      EXPECT_EQ(expected.Blob(i), actual.Blob(i));
    } else {
      EXPECT_EQ(expected.Value(i), actual.Value(i));
    }
  }
}

class ParameterListTest : public WireTest {
 protected:
  // Packs `pack`, then reads a parameter list back from the message.
  TParameterList RoundTrip(const std::function<void(TMessageWriter&)>& pack) {
    writer_.BeginPack();
    pack(writer_);
    const auto message = Finish(writer_, 0, {});
    reader_.BeginUnpack(message, {.Signatures = &signatures_});
    return TParameterList::Unpack(reader_);
  }
};

TEST_F(ParameterListTest, EveryTypeSurvivesTheWire) {
  const TParameterList sent = EveryType();
  const TParameterList received = RoundTrip([&](TMessageWriter& w) { sent.Pack(w); });
  ExpectSameParameters(sent, received);
  // "M", "G" and "E": the empty BLOB keeps an entry of its own.
  EXPECT_EQ(received.Blobs().size(), 3u);
  EXPECT_EQ(received.Values().size(), sent.Values().size());
  // The statement view numbers BLOBs from 1 into its BLOB values.
  const TStatementParameters view = received.StatementParameters();
  // Index 14 is "M" in the list of EveryType; adding a parameter before it there moves this index.
  const TFieldDefinition& memo = received.Definitions()[14];
  // A BLOB slot is one flag byte, four bytes of length and four bytes of number, so the number
  // starts 5 bytes into the slot.
  const std::int32_t number = DecodeInt32(view.Buffer.data() + memo.Offset + 5);
  // Fatal, because the next line uses number - 1 as an index and a zero would reach before the
  // first BLOB value.
  ASSERT_GE(number, 1);
  EXPECT_EQ(view.BlobValues[number - 1], "a memo of some length");
}

TEST_F(ParameterListTest, EmptyListIsACountOfZero) {
  const TParameterList received = RoundTrip([](TMessageWriter& w) { TParameterList().Pack(w); });
  EXPECT_EQ(received.Count(), 0u);
  EXPECT_TRUE(received.Values().empty());
}

// Damaged lists, each built by hand after one good integer parameter.
TEST_F(ParameterListTest, DamagedListsAreRefused) {
  // Packs one definition as a single item of exactly kEncodedLength bytes, the form a well-made
  // list has. Cases use it so that the definition item is whole and the damage lies elsewhere.
  const auto definition_item = [](TMessageWriter& w, TFieldDefinition d) {
    std::vector<std::uint8_t> encoded(TFieldDefinition::kEncodedLength);
    d.EncodeTo(encoded.data());
    w.Pack(encoded.data(), encoded.size());
  };
  // Builds a 9-byte BLOB slot: flag byte 1 for a value that is present, the claimed length at 1
  // and the number at 5. Only the length varies between cases.
  const auto blob_slot = [](std::int32_t length) {
    std::vector<std::uint8_t> slot(9, 0);
    slot[0] = 1;
    EncodeInt32(slot.data() + 1, length);
    EncodeInt32(slot.data() + 5, 0x41414141);  // an address that means nothing
    return slot;
  };
  // A data size of 8 plus the flag byte matches the 9 bytes of blob_slot, so the slot item itself
  // has the right size.
  TFieldDefinition blob = Definition("B", dtBLOB, 8);
  const struct {
    // Each case packs the parameter count, the definitions, the slots and then the BLOB data, and
    // goes wrong at one point. Whatever comes before that point has to be well formed, or the case
    // would be refused for another reason than the one it names.
    const char* what;
    std::function<void(TMessageWriter&)> pack;
  } cases[] = {
      {"more parameters than a record may have",
       [](TMessageWriter& w) { w.PackWord(static_cast<std::uint16_t>(kMaxParameterCount + 1)); }},
      {"a short definition",
       [](TMessageWriter& w) {
         w.PackWord(1);
         std::vector<std::uint8_t> part(100, 0);
         w.Pack(part.data(), part.size());
       }},
      {"a slot beyond the values",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         TFieldDefinition d = Definition("I", dtINTEGER, 4);
         // The only slot takes 5 bytes, one flag and four of data, so an offset of 60000 lies far
         // outside the values. The slot item packed below has the right size, which leaves the
         // offset as the only damage.
         d.Offset = 60000;
         definition_item(w, d);
         std::vector<std::uint8_t> slot(5, 1);
         w.Pack(slot.data(), slot.size());
       }},
      {"a slot item longer than its slot",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         definition_item(w, Definition("I", dtINTEGER, 4));
         // The integer's slot is 5 bytes; 4000 would run over whatever follows it if the item were
         // copied by its own length.
         std::vector<std::uint8_t> slot(4000, 1);
         w.Pack(slot.data(), slot.size());
       }},
      {"a slot item shorter than its slot",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         definition_item(w, Definition("I", dtINTEGER, 4));
         // Two of the 5 bytes: accepting it would leave part of the integer unset.
         std::vector<std::uint8_t> slot(2, 1);
         w.Pack(slot.data(), slot.size());
       }},
      {"a BLOB length above its data",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         definition_item(w, blob);
         // Claims 1 << 30 bytes, about a thousand million, while the data item that follows holds
         // a few. The claimed length must not be used before it is checked against the item.
         const auto slot = blob_slot(1 << 30);
         w.Pack(slot.data(), slot.size());
         w.PackString("abc");
       }},
      {"a negative BLOB length",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         definition_item(w, blob);
         const auto slot = blob_slot(-5);
         w.Pack(slot.data(), slot.size());
         // The data item is present but empty, so the case tests the negative length and not a
         // missing item.
         w.Pack(nullptr, 0);
       }},
      {"a BLOB slot too small for length and number",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         // A data size of 2 gives a 3-byte slot, and the item matches it. Length and number need 8
         // bytes after the flag, so reading them would go past the slot.
         definition_item(w, Definition("B", dtBLOB, 2));
         std::vector<std::uint8_t> slot(3, 0);
         w.Pack(slot.data(), slot.size());
         w.Pack(nullptr, 0);
       }},
      {"a BLOB without its data item",
       [&](TMessageWriter& w) {
         w.PackWord(1);
         definition_item(w, blob);
         const auto slot = blob_slot(3);
         w.Pack(slot.data(), slot.size());
       }},
      {"fewer slots than definitions",
       [&](TMessageWriter& w) {
         w.PackWord(2);
         definition_item(w, Definition("I", dtINTEGER, 4));
         TFieldDefinition second = Definition("J", dtINTEGER, 4);
         // The second slot would start right after the 5 bytes of the first. Both definitions are
         // therefore consistent, and only the second slot item is absent.
         second.Offset = 5;
         definition_item(w, second);
         std::vector<std::uint8_t> slot(5, 1);
         w.Pack(slot.data(), slot.size());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // RoundTrip starts a new message for each case, so one refusal leaves nothing behind for the
    // next. All cases expect the same code, whichever check catches them.
    EXPECT_EQ(RaisedCode([&] { RoundTrip(c.pack); }), VEDRIX_UNCOMPRESS);
  }
}

// ---- over the loopback server ----------------------------------------------

class RemoteProcedureTest : public ::testing::Test {
 protected:
  RemoteProcedureTest() {
    // "Secret" is configured but granted to no one, while "Echo" is granted to alice. That
    // difference is what the tests of the user's rights rest on.
    TConfiguration& configuration = rig_.Configuration();
    configuration.AddProcedure("Echo", "returns what it got, changed");
    configuration.AddProcedure("Secret", "nobody but administrators");
    configuration.AddProcedureUser("Echo", "alice", 1);
    auto handlers = StandardDataHandlers();
    // The handler captures the fixture, so every procedure call a client makes ends in Run and
    // leaves its traces in the fields below.
    RegisterProcedureHandler(*handlers, [this](TDataSession& session, const std::string& name,
                                               TParameterList& parameters, const TProcedureProgress& progress) {
      Run(session, name, parameters, progress);
    });
    InstallDataHandlers(rig_.Server(), handlers);
  }

  // The procedures' code: "Echo" keeps what it received, doubles the
  // integer "I", clears "S" to NULL and adds a BLOB "Out".
  void Run(TDataSession& session, const std::string& name, TParameterList& parameters,
           const TProcedureProgress& progress) {
    calls_++;
    inside_engine_seen_ = session.InsideEngine();
    // Copied before anything is changed: the same list is edited in place and becomes the reply,
    // so a later copy would show the results instead of what arrived.
    received_ = parameters;
    // Raised after the flag and the call have been recorded, since the test of a failing procedure
    // still checks inside_engine_seen_.
    if (name == "Fail") GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "procedure failed"});
    // The client's answer is only recorded. The procedure carries on after a request to stop, so
    // the call still returns a normal reply.
    if (want_progress_) client_said_stop_ = progress("half way", 50);
    for (std::size_t i = 0; i < parameters.Count(); ++i) {
      const TFieldDefinition& definition = parameters.Definitions()[i];
      if (definition.FieldName == "I") {
        const std::int32_t doubled = DecodeInt32(parameters.Value(i).data()) * 2;
        std::uint8_t value[4];
        EncodeInt32(value, doubled);
        parameters.SetValue(i, value, 4);
      } else if (definition.FieldName == "S") {
        parameters.SetNull(i);
      }
    }
    // Added after the loop and at the end, so the caller's parameters keep their indexes in the
    // reply and "Out" is the last one. A call without parameters thus answers exactly one.
    parameters.SetBlob(parameters.Add(Definition("Out", dtBLOB, 8, stMEMO)), "from the server");
  }

  TServerRig rig_;
  // Counts the runs, including failing ones; a value of 0 shows that a request was refused before
  // any procedure code ran.
  std::atomic<int> calls_{0};
  // These fields are written by Run during a call, so tests read them after the call has returned.
  // want_progress_ goes the other way and has to be set before the call.
  bool inside_engine_seen_ = false;
  bool want_progress_ = false;
  bool client_said_stop_ = false;
  TParameterList received_;
};

TEST_F(RemoteProcedureTest, EveryParameterTypeTravelsBothWays) {
  auto client = rig_.LoggedInClient();
  TParameterList sent = EveryType();
  const TParameterList reply = CallRemoteProcedure(*client, "Echo", sent);
  ExpectSameParameters(sent, received_);
  EXPECT_TRUE(inside_engine_seen_);

  ASSERT_EQ(reply.Count(), sent.Count() + 1);
  // The loop runs over the parameters sent, each expected at its old index. "I" and "S" are the
  // two that Run changes; "N" falls to the last branch, which checks that it is still NULL.
  for (std::size_t i = 0; i < sent.Count(); ++i) {
    const std::string& name = sent.Definitions()[i].FieldName;
    SCOPED_TRACE(name);
    if (name == "I") {
      EXPECT_EQ(DecodeInt32(reply.Value(i).data()), 2 * DecodeInt32(sent.Value(i).data()));
    } else if (name == "S") {
      EXPECT_TRUE(reply.IsNull(i));
    } else if (sent.Definitions()[i].DataType == dtBLOB) {
      EXPECT_EQ(reply.Blob(i), sent.Blob(i));
    } else {
      EXPECT_EQ(reply.IsNull(i), sent.IsNull(i));
      EXPECT_EQ(reply.Value(i), sent.Value(i));
    }
  }
  EXPECT_EQ(reply.Definitions().back().FieldName, "Out");
  EXPECT_EQ(reply.Blob(reply.Count() - 1), "from the server");
}

TEST_F(RemoteProcedureTest, NoParametersSendsACountOfZero) {
  auto client = rig_.LoggedInClient();
  const TParameterList reply = CallRemoteProcedure(*client, "Echo", {});
  EXPECT_EQ(received_.Count(), 0u);
  ASSERT_EQ(reply.Count(), 1u);
  EXPECT_EQ(reply.Blob(0), "from the server");
}

TEST_F(RemoteProcedureTest, OnlyProceduresTheUserMayRunAreRun) {
  auto client = rig_.LoggedInClient();
  const struct {
    // Four ways to be refused: configured but not granted, not configured, an empty name, and a
    // name that merely begins with the granted "Echo", which a comparison of prefixes would let
    // through.
    const char* name;
  } refused[] = {{"Secret"}, {"Missing"}, {""}, {"Echo2"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    try {
      CallRemoteProcedure(*client, r.name, EveryType());
      // Reached only when the call raised nothing. It records the failure without ending the loop,
      // so the other names are still tried.
      ADD_FAILURE() << "no error";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 11300);
      EXPECT_EQ(e.ErrorProcedureName(), r.name);
    }
  }
  EXPECT_EQ(calls_, 0);
  // An administrator may run every configured procedure.
  TRemoteSettings settings = rig_.ClientSettings();
  settings.UserName = "root";
  settings.Password = "rootpw";
  TRemoteSession admin(settings);
  admin.Connect();
  admin.Login();
  // "Secret" has no grant at all, so it is the administrator's right alone that lets it run. The
  // single parameter in the reply is "Out".
  EXPECT_EQ(CallRemoteProcedure(admin, "Secret", {}).Count(), 1u);
  EXPECT_EQ(calls_, 1);
}

TEST_F(RemoteProcedureTest, ProgressIsAnsweredByTheClient) {
  want_progress_ = true;
  TRemoteSettings settings = rig_.ClientSettings();
  // Built by hand instead of through LoggedInClient, so that the progress callback is in place
  // before the session connects.
  TRemoteSession client(settings);
  std::string status_seen;
  std::uint16_t percent_seen = 0;
  client.OnProcedureProgress = [&](const std::string& status, std::uint16_t percent, bool& abort) {
    status_seen = status;
    percent_seen = percent;
    // The abort flag set here travels back to the server and becomes the return value of
    // progress() in Run, which the last check reads.
    abort = true;
  };
  client.Connect();
  client.Login();
  CallRemoteProcedure(client, "Echo", {});
  EXPECT_EQ(status_seen, "half way");
  EXPECT_EQ(percent_seen, 50);
  EXPECT_TRUE(client_said_stop_);
}

TEST_F(RemoteProcedureTest, AFailingProcedureReportsItsErrorAndLeavesTheEngine) {
  rig_.Configuration().AddProcedure("Fail", "raises");
  // Granted to alice so that the call gets past the check of rights and the error seen is the
  // procedure's own, not 11300.
  rig_.Configuration().AddProcedureUser("Fail", "alice", 1);
  auto client = rig_.LoggedInClient();
  EXPECT_EQ(ErrorOf([&] { CallRemoteProcedure(*client, "Fail", {}); }), VEDRIX_SQLEXEC);
  EXPECT_TRUE(inside_engine_seen_);
  // The session left the engine: the next call sees the flag raised anew
  // from a lowered state, and the session still serves requests.
  inside_engine_seen_ = false;
  EXPECT_EQ(CallRemoteProcedure(*client, "Echo", {}).Count(), 1u);
  EXPECT_TRUE(inside_engine_seen_);
}

// Calls RunServerProcedure directly on a local session, with no server or wire between, so the
// flag can be read on the very session after the call.
TEST(RunServerProcedureTest, InsideEngineIsRaisedForTheCallOnly) {
  TScratchFolder folder;
  TDataEngine engine;
  engine.Initialize(folder / "vedrix.lck");
  TLocalDataSession* session = StartLocalDataSession(engine);
  TParameterList parameters;
  bool seen = false;
  const TServerProcedureHook hook = [&](TDataSession& s, const std::string&, TParameterList&,
                                        const TProcedureProgress&) {
    seen = s.InsideEngine();
    // A plain standard exception and not an engine error: the flag has to come down for whatever
    // the hook throws, and the exception still has to reach the caller.
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(RunServerProcedure(*session, hook, "P", parameters, {}), std::runtime_error);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(session->InsideEngine());
  // Without a hook nothing runs and the list is left as it was.
  parameters.Add(Definition("I", dtINTEGER, 4));
  // An empty hook in place of the throwing one: had the earlier hook run, the call would have
  // thrown.
  RunServerProcedure(*session, {}, "P", parameters, {});
  EXPECT_EQ(parameters.Count(), 1u);
  EXPECT_FALSE(session->InsideEngine());
}

// The server as it starts, without a program's procedures: an allowed call
// answers its parameters as they came.
TEST(ServerWithoutProcedures, AnswersTheParametersUnchanged) {
  // A rig of its own and not the fixture, whose constructor installs a procedure hook.
  TServerRig rig;
  rig.Configuration().AddProcedure("Echo", "");
  rig.Configuration().AddProcedureUser("Echo", "alice", 1);
  auto client = rig.LoggedInClient();
  const TParameterList sent = EveryType();
  ExpectSameParameters(sent, CallRemoteProcedure(*client, "Echo", sent));
  // The check of rights does not depend on procedure code being installed: a name that was never
  // configured still gets 11300.
  EXPECT_EQ(ErrorOf([&] { CallRemoteProcedure(*client, "Other", sent); }), 11300);
}

// A damaged list sent straight to the server is refused there, before the
// procedure runs, and the connection goes on serving.
TEST_F(RemoteProcedureTest, ServerRefusesADamagedParameterList) {
  auto client = rig_.LoggedInClient();
  // Packs the request by hand, the name first and then the list as its count, definition, slot and
  // data, because a TParameterList would not produce a length that disagrees with its data.
  Request(*client, REQUEST_PROCEDURE, [](TMessageWriter& w) {
    w.PackString("Echo");
    w.PackWord(1);
    TFieldDefinition d = Definition("B", dtBLOB, 8);
    std::vector<std::uint8_t> encoded(TFieldDefinition::kEncodedLength);
    d.EncodeTo(encoded.data());
    w.Pack(encoded.data(), encoded.size());
    std::vector<std::uint8_t> slot(9, 0);
    slot[0] = 1;
    // The largest signed 32-bit length, against a data item of a few bytes. Adding anything to it
    // in 32 bits would overflow, so a check written as a sum could be passed by mistake.
    EncodeInt32(slot.data() + 1, 0x7FFFFFFF);
    w.Pack(slot.data(), slot.size());
    w.PackString("tiny");
  });
  // The refusal arrives as the result code of the reply, which is read from the session here
  // instead of being caught as an exception.
  EXPECT_EQ(client->GetResultCode(), VEDRIX_UNCOMPRESS);
  EXPECT_EQ(calls_, 0);
  // The same client is used on purpose: a good call after the refusal shows that the damaged
  // message left nothing unread or out of step on the connection.
  EXPECT_EQ(CallRemoteProcedure(*client, "Echo", {}).Count(), 1u);
}

}  // namespace
}  // namespace vedrix::test
