// Shared pieces of the data file, BLOB file, password and header check
// tests: an initialised engine in a scratch folder, a table object that
// knows passwords, and a data file with a fixed clock; the byte, file and
// field helpers come from format_test_util.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/index_key.h"
#include "file_test_util.h"
#include "format_test_util.h"

namespace vedrix::table_files_testing {

// The byte, file, error-code, field-layout and log helpers.
using namespace format_testing;

inline void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(b.data() + at + 1, text.data(), text.size());
}

// A table object holding the session's passwords; VerifyDigest tries them in
// order, as the table does with the session's list.
class TTestTableFiles : public format_testing::TOrdersTableBase {
 public:
  TDataPassword& VerifyDigest(const TMD5Digest& stored_digest) override {
    for (const auto& p : passwords) {
      if (p->CompareDigest(stored_digest)) {
        table_password.Copy(*p);
        return table_password;
      }
    }
    GetEngineBase().RaiseError(VEDRIX_NOTSUFFTABLERIGHTS, {.DatabaseName = "/data", .TableName = "Orders"});
  }
  void AddPassword(const std::string& text) {
    passwords.push_back(std::make_unique<TDataPassword>());
    passwords.back()->Initialize(text);
  }
  std::vector<std::unique_ptr<TDataPassword>> passwords;
  TDataPassword table_password;
};

// A data file whose header write time can be fixed.
class TClockedDataFile : public TDataFile {
 public:
  using TDataFile::TDataFile;
  double now = 45292.0;  // 1 January 2024 00:00

 protected:
  double CurrentDateTime() const override { return now; }
};

class TTableFilesTest : public ::testing::Test {
 protected:
  TTableFilesTest() { engine_.Initialize(dir_.File("vedrix.lck")); }

  // Creates a data file with the fields and `records` zeroed records, each
  // record carrying its number as RecordID, and closes it.
  void CreateDataFile(const std::string& path, const std::vector<TFieldDefinition>& fields,
                      std::int32_t records = 0, const std::string& password = {}) {
    TClockedDataFile file(&table_);
    file.SetFileName(path);
    file.CreateFile();
    file.AssignFieldDefinitions(fields);
    TDataPassword pw;
    TMD5Digest digest{};
    if (!password.empty()) {
      pw.Initialize(password);
      digest = pw.EncipheredDigest();
      file.SetTablePassword(&pw);
    }
    file.UpdateHeader(0, 1, 2, !password.empty(), digest, "Test table", 4096, 512, 0);
    file.WriteHeader(true);
    file.WriteFieldDefinitions();
    file.InitializeBuffers();
    for (std::int32_t n = 1; n <= records; ++n) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, TReadRequest{}, b));
      auto* r = static_cast<TRecord*>(b);
      r->SetID(n);
      file.PutBuffer(r);
    }
    file.FlushBuffers();
    file.WriteHeader(false);
    file.CloseFile();
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TTestTableFiles table_;
};

}  // namespace vedrix::table_files_testing
