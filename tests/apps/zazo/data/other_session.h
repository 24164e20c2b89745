// A second data session on the open year's folder in this process, standing
// for another program that changes rows while the program under test has
// them shown. Its tables read and write the files themselves, past every
// table and record the data module holds.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "apps/zazo/data/data_root.h"
#include "engine/components/session.h"
#include "engine/components/table.h"

namespace zazo::testing {

class TOtherSession {
 public:
  // `private_dir` must exist; `year_folder` is the year's folder.
  TOtherSession(const std::string& private_dir, std::string year_folder)
      : session_("Andere"), year_folder_(std::move(year_folder)) {
    session_.SetPrivateDir(private_dir);
    session_.SetLockRetryCount(1);
    session_.SetLockWaitTime(5);
    session_.Open();
    session_.AddPassword(TablePassword());
  }
  // The table `name` of the year, open.
  std::unique_ptr<vedrix::TVEDRIXTable> Table(const std::string& name) {
    auto table = std::make_unique<vedrix::TVEDRIXTable>();
    table->SetSessionName("Andere");
    table->SetDatabaseName(year_folder_);
    table->SetTableName(name);
    table->Open();
    return table;
  }
  // Sets one field of the row whose `key` is `id` in table `name`.
  template <class Set>
  void Change(const std::string& name, const char* key, int id, Set set) {
    auto table = Table(name);
    if (!table->Locate(key, vedrix::TVariant(id), 0)) throw std::runtime_error("no row " + std::to_string(id));
    table->Edit();
    set(*table);
    table->Post();
    table->Close();
  }

 private:
  vedrix::TVEDRIXSession session_;
  std::string year_folder_;
};

}  // namespace zazo::testing
