// The fuzz rig of the server's dispatcher: a live main server in this
// process and, per round, one connection that sends the frames an input
// describes. Every input byte run becomes requests with well-formed frames
// (so that the dispatcher and the handlers' item readers are reached) or,
// on request, raw bytes. After each round a good client must still get its
// answer, and the server must not crash or trip a sanitizer.
//
// Input layout: byte 0 bit 0 logs the connection in first; bit 1 also opens
// the database "Shop" with its table "People" on one cursor and creates a
// second cursor without a table. Then records of
// [kind][code low][code high][length][length bytes]: kind bit 0 sends the
// bytes raw instead of as one item of a framed request; kind bit 1 (with a
// table open) sends the handle of a cursor first (kind bit 2: the cursor
// without a table) and then the bytes as items of [length byte][bytes], so
// that the cursor and record-block handlers read items of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "server_test_support.h"

namespace vedrix::fuzz_testing {

class TDispatchFuzzRig {
 public:
  TDispatchFuzzRig() {
    rig_.Server().LoginThrottle().SetLimits({.PerConnection = 1000,
                                             .PerAddress = 1000000,
                                             .Window = std::chrono::seconds(1),
                                             .FirstDelay = std::chrono::milliseconds(0),
                                             .MaxDelay = std::chrono::milliseconds(0)});
    rig_.ChangeSettings([](auto& s) { s.ConnectTimeout = 2; });
    SetUpShop();
    probe_ = rig_.LoggedInClient();
  }

  // Bytes of a bookmark of the table "People".
  std::size_t BookmarkSize() const { return bookmark_size_; }

  // Runs one input; returns a text naming what went wrong, empty when the
  // round kept every rule.
  std::string Round(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    {
      test::TRawClient raw(rig_.Port());
      std::size_t at = 1;
      std::int32_t cursors[2] = {0, 0};
      if ((data[0] & 3) != 0) {
        raw.Connect();
        raw.Login("alice", "secret");
      }
      if ((data[0] & 2) != 0 && !OpenPeople(raw, cursors)) return "the table did not open";
      while (at + 4 <= size) {
        const std::uint8_t kind = data[at];
        const auto code = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        const std::vector<std::uint8_t> bytes(data + at + 4, data + at + 4 + length);
        at += 4 + length;
        const bool items = (kind & 2) != 0 && cursors[0] != 0;
        const bool sent =
            (kind & 1) != 0 ? raw.PostBytes(bytes)
            : items         ? raw.Post(code, [&](TMessageWriter& w) {
                        w.PackInt32(cursors[(kind & 4) != 0 ? 1 : 0]);
                        for (std::size_t i = 0; i < bytes.size();) {
                          const std::size_t n = std::min<std::size_t>(bytes[i], bytes.size() - i - 1);
                          w.Pack(bytes.data() + i + 1, n);
                          i += 1 + n;
                        }
                      })
                            : raw.Post(code, [&](TMessageWriter& w) { w.Pack(bytes.data(), bytes.size()); });
        if (!sent) break;  // the server has closed the connection
      }
      raw.Drain();
    }
    try {
      test::Request(*probe_, REQUEST_GETSERVERNAME);
      std::string name;
      probe_->Reply().UnpackString(name);
      if (name != "Rig") return "the probe got a wrong answer";
    } catch (const std::exception& e) {
      return std::string("the probe failed: ") + e.what();
    }
    return {};
  }

 private:
  // The database "Shop" with the table "People" (id, name, a primary
  // index) of ten rows, made through a session of the engine itself.
  void SetUpShop() {
    TDataEngine& engine = rig_.Server().Engine();
    engine.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    TLocalDataSession* local = StartLocalDataSession(engine);
    local->SetInsideEngine(true);
    TDataDirectory* directory = local->OpenDataDirectory("", shop_.Path().string(), false, false, false);
    {
      TLocalQueryExecution execution;
      std::vector<std::string> script = {"CREATE TABLE People (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"};
      for (int id = 1; id <= 5; ++id) {
        script.push_back("INSERT INTO People VALUES (" + std::to_string(id) + ", 'p" + std::to_string(id) + "')");
      }
      for (const std::string& sql : script) {
        TQueryStatement statement(*directory, execution);
        statement.PrepareStatement(sql);
        TDataCursorBase* none = nullptr;
        std::string plan;
        statement.ExecuteStatement(none, {}, false, plan);
      }
      TLocalDataCursor people(*directory);
      people.SetTableName("People");
      people.OpenCursor();
      bookmark_size_ = static_cast<std::size_t>(people.BookmarkSize());
    }
    local->CloseDataDirectory(directory, false);
    engine.CloseDataSession(local);
    bool directory_error = false;
    rig_.Configuration().AddDatabase("Shop", "", shop_.Path().string(), directory_error);
    rig_.Configuration().AddDatabaseUser("Shop", "alice", kAllDatabaseRights);
  }

  // Opens Shop and People on `raw` (logged in): cursors[0] with the table,
  // cursors[1] without one.
  static bool OpenPeople(test::TRawClient& raw, std::int32_t (&cursors)[2]) {
    for (int i = 0; i < 2; ++i) {  // the connect and login replies
      if (!raw.Receive() || raw.Reply().Code() != 0) return false;
    }
    raw.Send(REQUEST_OPENDATADIR, [](TMessageWriter& w) {
      w.PackString("Shop");
      w.PackBoolean(false);
    });
    if (!raw.Receive() || raw.Reply().Code() != 0) return false;
    const std::int32_t shop = raw.Reply().UnpackInt32();
    for (std::int32_t& cursor : cursors) {
      raw.Send(REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.PackInt32(shop); });
      if (!raw.Receive() || raw.Reply().Code() != 0) return false;
      cursor = raw.Reply().UnpackInt32();
    }
    raw.Send(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
      w.PackInt32(cursors[0]);
      w.PackString("People");
      w.PackBoolean(false);
      w.PackBoolean(false);
    });
    return raw.Receive() && raw.Reply().Code() == 0;
  }

  test::TScratchFolder shop_;
  std::size_t bookmark_size_ = 0;
  test::TServerRig rig_;
  std::unique_ptr<TRemoteSession> probe_;
};

}  // namespace vedrix::fuzz_testing
