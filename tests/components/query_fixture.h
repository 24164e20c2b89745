// The fixture of the query component tests: the process-wide objects and a
// database "Main" on a scratch folder, with helpers that run SQL through
// the database component and read single values back.
#pragma once

#include <memory>
#include <string>

#include "component_test_util.h"
#include "remote_folder.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine_dataset_fixture.h"

namespace vedrix::testing_components {

class QueryTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    remote_.Attach(Globals(), *db_, dir_.Path());
  }
  void TearDown() override {
    db_.reset();
    remote_.Release(Globals());
    ComponentTest::TearDown();
  }

  std::unique_ptr<TVEDRIXQuery> NewQuery(const std::string& sql) {
    auto query = std::make_unique<TVEDRIXQuery>();
    query->SetDatabaseName("Main");
    query->SetSQL(sql);
    return query;
  }

  // The first column of the first row of `sql`, as text ("" for NULL).
  std::string Scalar(const std::string& sql) {
    auto query = NewQuery(sql);
    query->Open();
    return query->Fields().Count() > 0 && !query->Eof() ? query->Fields()[0].AsString() : "<no row>";
  }

  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  TRemoteFolder remote_;  // the remote run's server
};

}  // namespace vedrix::testing_components
