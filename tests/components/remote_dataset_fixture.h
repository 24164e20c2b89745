// The engine dataset fixture with a database server in this process that
// serves the same scratch folder: database "Main" reaches the folder
// locally, database "Far" through the remote session "Remote" on the
// loopback interface. A test takes its tables from Db(remote) and runs the
// same case on both, comparing the answers.
#pragma once

#include <memory>
#include <string>

#include "engine/components/session.h"
#include "engine_dataset_fixture.h"
#include "remote_suite.h"

namespace vedrix::testing_components {

class RemoteDataSetTest : public EngineDataSetTest {
 protected:
  void SetUp() override {
    EngineDataSetTest::SetUp();
    // The server needs an active engine; database Main is made again on the
    // default session of the active engine.
    db_.reset();
    Instance().SetActive(true);
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    db_->SetDirectory(dir_.Path());
    server_ = std::make_unique<test::TLoopbackDatabase>(Core(), dir_.Path());

    session_ = std::make_unique<TVEDRIXSession>("Remote");
    session_->SetSessionType(TSessionType::stRemote);
    session_->SetRemoteAddress("127.0.0.1");
    session_->SetRemotePort(server_->Server().MainPort());
    session_->SetRemoteUser("alice");
    session_->SetRemotePassword("secret");
    far_ = std::make_unique<TVEDRIXDatabase>();
    far_->SetSessionName("Remote");
    far_->SetDatabaseName("Far");
    far_->SetRemoteDatabase("db");
  }
  void TearDown() override {
    tables_.clear();
    far_.reset();
    session_.reset();
    server_.reset();
    EngineDataSetTest::TearDown();
  }

  // A table dataset on `name` of database Far (remote) or Main (closed).
  TVEDRIXTable& TableOf(bool remote, const std::string& name, const std::string& index = {}) {
    TVEDRIXTable& table = NewTable(name, index);
    if (remote) {
      table.SetSessionName("Remote");
      table.SetDatabaseName("Far");
    }
    return table;
  }

  std::unique_ptr<test::TLoopbackDatabase> server_;
  std::unique_ptr<TVEDRIXSession> session_;
  std::unique_ptr<TVEDRIXDatabase> far_;
};

}  // namespace vedrix::testing_components
