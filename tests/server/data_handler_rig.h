// A database server with the database "Shop" (a scratch folder holding the
// table "People": Name string 20, Number integer with a unique primary
// index, Notes memo) and 30 people numbered 1..30, the users "alice" (all
// rights on Shop) and "reader" (read only), a local session on the same
// folder to look at the table from outside the server, and typed helpers
// for the data requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/server/server/request_table.h"
#include "engine/server/wire/wire_blocks.h"
#include "server_test_support.h"

namespace vedrix::test {

inline constexpr std::uint16_t kName = 1;
inline constexpr std::uint16_t kNumber = 2;
inline constexpr std::uint16_t kNotes = 3;
inline constexpr std::int32_t kPeople = 30;

// One client session of the rig and its view of one server cursor.
class TDataClient {
 public:
  TDataClient(TServerRig& rig, const std::string& user, const std::string& password) {
    TRemoteSettings settings = rig.ClientSettings();
    settings.UserName = user;
    settings.Password = password;
    session_ = std::make_unique<TRemoteSession>(settings);
    session_->Connect();
    session_->Login();
  }

  // Sends the request and raises the server's error.
  TMessageReader& Call(TRequestCode code, const std::function<void(TMessageWriter&)>& pack = {}) {
    Request(*session_, code, pack);
    session_->CheckForException();
    return session_->Reply();
  }
  TRemoteSession& Session() { return *session_; }

  std::int32_t OpenDirectory(const std::string& name) {
    TMessageReader& reply = Call(REQUEST_OPENDATADIR, [&](TMessageWriter& w) {
      w.PackString(name);
      w.PackBoolean(false);
    });
    return reply.UnpackInt32();
  }
  std::int32_t CreateCursor(std::int32_t directory) {
    return Call(REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.PackInt32(directory); }).UnpackInt32();
  }
  // Opens `table` on a new cursor; the reply's table description (when the
  // server sends one) is passed over. Returns the cursor id.
  std::int32_t OpenCursor(std::int32_t directory, const std::string& table, std::size_t bookmark_size) {
    const std::int32_t cursor = CreateCursor(directory);
    TMessageReader& reply = Call(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackString(table);
      w.PackBoolean(false);
      w.PackBoolean(false);
    });
    // The cursor state and the index position end the reply: 11 items.
    const std::size_t tail = 5 * 8 + 12 + 8 + 4 + bookmark_size + 3 * 5;
    DescriptionSent = reply.RemainingReplySize() > tail;
    while (reply.RemainingReplySize() > tail) reply.SkipUnpack();
    State = UnpackCursorInfo(reply, bookmark_size);
    reply.UnpackByte();
    return cursor;
  }
  // The position prefix of `cursor` from the last cursor state.
  void PackPosition(TMessageWriter& w, std::int32_t cursor) const {
    w.PackInt32(cursor);
    w.Pack(State.Bookmark.data(), State.Bookmark.size());
    w.PackBoolean(State.Bof);
    w.PackBoolean(State.Eof);
  }

  TCursorInfo State;
  bool DescriptionSent = false;

 private:
  std::unique_ptr<TRemoteSession> session_;
};

class DataHandlerRig : public ::testing::Test {
 protected:
  // Without `set_up` the test calls SetUpShop itself (after it started the
  // processes that must not inherit the open table).
  explicit DataHandlerRig(bool set_up = true) {
    // Each database folder keeps its own lock file.
    rig_.Server().Engine().ChangeSettings([&](TEngineSettings& s) {
      s.LockFileName = "vedrix.lck";
    });
    if (set_up) SetUpShop();
  }
  void SetUpShop() {
    local_ = StartLocalDataSession(rig_.Server().Engine());
    directory_ = local_->OpenDataDirectory("Shop", data_.Path().string(), false, false, false);
    CreatePeople(*directory_, "People");
    people_ = OpenLocal(*directory_, "People");
    for (std::int32_t n = 1; n <= kPeople; ++n) Append("P" + std::to_string(n), n);
    TConfiguration& configuration = rig_.Configuration();
    bool directory_error = false;
    configuration.AddDatabase("Shop", "", data_.Path().string(), directory_error);
    configuration.AddDatabaseUser("Shop", "alice", kAllDatabaseRights);
    configuration.AddUser("reader", "pw", "", false, 100);
    configuration.AddDatabaseUser("Shop", "reader", RightBit(TDatabaseRight::drRead));
  }
  ~DataHandlerRig() override {
    if (local_ == nullptr) return;
    people_.reset();
    local_->CloseDataDirectory(directory_, false);
    rig_.Server().Engine().CloseDataSession(local_);
  }

  static void CreatePeople(TDataDirectory& directory, const std::string& name) {
    TLocalDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    std::vector<TFieldDefinition> fields(3);
    const char* names[] = {"Name", "Number", "Notes"};
    const TEngineDataType types[] = {dtSTRING, dtINTEGER, dtBLOB};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
      fields[i].FieldName = names[i];
      fields[i].DataType = types[i];
    }
    fields[0].Length = 20;
    fields[2].SubType = stMEMO;
    TIndexSlots indexes;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = kNumber;
    cursor.CreateTable(TTableParams{}, fields, 0, indexes);
  }
  static std::unique_ptr<TLocalDataCursor> OpenLocal(TDataDirectory& directory, const std::string& name) {
    auto cursor = std::make_unique<TLocalDataCursor>(directory);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }
  void Append(const std::string& name, std::int32_t number) {
    std::vector<std::uint8_t> record = RecordOf(name, number);
    people_->AppendRecord(record.data());
  }
  std::vector<std::uint8_t> RecordOf(const std::string& name, std::int32_t number) {
    std::vector<std::uint8_t> record(people_->Layout().RecordSize(), 0);
    people_->InitRecord(record.data());
    people_->Layout().PutField(kName, record.data(), name.c_str());
    people_->Layout().PutField(kNumber, record.data(), &number);
    return record;
  }
  std::int32_t NumberOf(const std::uint8_t* record) {
    std::int32_t number = 0;
    bool blank = true;
    people_->Layout().GetField(kNumber, record, &number, blank);
    return blank ? -1 : number;
  }
  // The table's record count as the local session sees it now.
  std::int32_t LocalCount() {
    people_->Refresh();
    return people_->RecordCount();
  }
  std::size_t RecordSize() const { return people_->Layout().RecordSize(); }
  std::size_t BookmarkSize() const { return static_cast<std::size_t>(people_->BookmarkSize()); }

  TServerRig rig_;
  TScratchFolder data_;
  TLocalDataSession* local_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TLocalDataCursor> people_;
};

}  // namespace vedrix::test
