// Shared pieces of the data file, BLOB file, password and header check
// tests: an initialised engine in a scratch folder, a table object that
// knows passwords, field definitions with their record places, raw file
// access for crafting damaged files, and little-endian byte helpers written
// from the format tables (independent of the engine's own codec).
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
#include "engine/lib/index_key.h"
#include "file_test_util.h"

namespace vedrix::table_files_testing {

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(b.data() + at + 1, text.data(), text.size());
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Overwrites bytes in place.
inline void Patch(const std::string& path, std::size_t at, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> all = ReadAll(path);
  if (all.size() < at + bytes.size()) all.resize(at + bytes.size());
  std::memcpy(all.data() + at, bytes.data(), bytes.size());
  WriteAll(path, all);
}

// The error code `body` raises, 0 when it raises none.
inline TEngineErrorCode RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A table object holding the session's passwords; VerifyDigest tries them in
// order, as the table does with the session's list.
class TTestTableFiles : public TDataTableFiles {
 public:
  std::string TableName() const override { return "Orders"; }
  std::string ProperDataDirectoryName() const override { return "/data"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return written_to; }
  void MarkWrittenTo() override { written_to = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return false; }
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
  bool written_to = false;
  std::vector<std::unique_ptr<TDataPassword>> passwords;
  TDataPassword table_password;
};

// A definition with its sizes derived from its type.
inline TFieldDefinition Field(const std::string& name, TEngineDataType type, std::uint16_t length = 0,
                              TEngineSubType sub_type = stNONE, std::uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = sub_type;
  d.Length = length;
  d.Decimals = decimals;
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

// Numbers and offsets the fields in order, as a table create does.
inline std::vector<TFieldDefinition> Laid(std::vector<TFieldDefinition> fields) {
  std::uint16_t offset = 25;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    fields[i].Offset = offset;
    if (!fields[i].ExpressionField) offset = static_cast<std::uint16_t>(offset + fields[i].DataSize + 1);
  }
  return fields;
}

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
      ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, b));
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
