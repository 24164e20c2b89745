// Shared pieces of the index file, index page and index header check tests:
// an initialised engine in a scratch folder, a data file in memory that
// supplies the page size, the cipher and the field definitions, and an index
// file over it; the byte and file helpers come from format_test_util.h.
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
#include "engine/core/engine.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/table_password.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/index_key.h"
#include "file_test_util.h"
#include "format_test_util.h"

namespace vedrix::index_testing {

// The byte, file, error-code, field-layout and log helpers.
using namespace format_testing;

class TIndexTestTable : public format_testing::TOrdersTableBase {
 public:
  TDataPassword& VerifyDigest(const TMD5Digest&) override { return password; }
  TDataPassword password;
};

// The fields of the test table: 1 Name CHAR(20), 2 Amount INTEGER, 3 Code
// CHAR(10), 4 Notes MEMO, 5 Picture GRAPHIC, 6 Count INTEGER.
inline std::vector<TFieldDefinition> StandardFields() {
  return Laid({Field("Name", dtSTRING, 20), Field("Amount", dtINTEGER), Field("Code", dtSTRING, 10),
               Field("Notes", dtBLOB, 0, stMEMO), Field("Picture", dtBLOB, 0, stGRAPHIC),
               Field("Count", dtINTEGER)});
}

// An index definition over the given key fields with its key size computed
// from the standard fields.
inline TIndexDefinition Index(const std::string& name, std::vector<std::uint16_t> fields, bool unique = true,
                              std::uint8_t compression = kCompressNone) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCompressionType = compression;
  d.KeyFieldCount = static_cast<std::uint8_t>(fields.size());
  const auto standard = StandardFields();
  std::uint16_t size = unique ? 0 : 4;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    d.KeyFields[i] = fields[i];
    if (fields[i] == kKeyFieldRecordID) {
      size = static_cast<std::uint16_t>(size + 5);
    } else if (fields[i] >= 1 && fields[i] <= standard.size()) {
      size = static_cast<std::uint16_t>(size + standard[fields[i] - 1].DataSize + 1);
    }
  }
  d.KeySize = size;
  return d;
}

// The full-text definition of a table: "Sys Text", 68-byte keys, full
// compression, no statistics.
inline TIndexDefinition TextIndex(std::vector<std::uint16_t> fields = {}) {
  TIndexDefinition d;
  d.IndexName = kTextIndexName;
  d.KeySize = kTextIndexKeySize;
  d.KeyCompressionType = kCompressFull;
  d.NoKeyStatistics = true;
  d.KeyFieldCount = static_cast<std::uint8_t>(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  return d;
}

// The records the data file of TIndexFileTest counts: a leaf's record
// number must be one of them when its page is read.
inline constexpr std::int32_t kDataFileRecords = 1000;

// An engine, a data file held in memory (page size, cipher, fields; it
// counts kDataFileRecords records) and an index file over it named
// Orders.idx in a scratch folder.
class TIndexFileTest : public ::testing::Test {
 protected:
  explicit TIndexFileTest(std::int32_t page_size = 4096) {
    engine_.Initialize(dir_.File("vedrix.lck"));
    data_file_.AssignFieldDefinitions(StandardFields());
    TDataHeader counters = data_file_.Header();
    counters.NextEndingRecord = kDataFileRecords + 1;
    data_file_.RestoreCounters(counters);
    SetPageSize(page_size);
    index_file_ = std::make_unique<TIndexFile>(&table_, data_file_);
    index_file_->SetFileName(Path());
  }

  std::string Path() const { return dir_.File("Orders.idx"); }

  void SetPageSize(std::int32_t page_size) {
    data_file_.UpdateHeader(0, 0, 0, encrypted_, digest_, "", page_size, 512, 0);
  }

  // Enciphers the table with `password` from now on.
  void Encipher(const std::string& password) {
    table_.password.Initialize(password);
    encrypted_ = true;
    digest_ = table_.password.EncipheredDigest();
    data_file_.SetTablePassword(&table_.password);
    SetPageSize(data_file_.IndexPageSize());
  }

  // Creates the index file with the automatic primary index and the text
  // slot, writes header and slots and sizes the cache.
  void CreateIndexFile(const std::vector<TIndexDefinition>& secondary = {}) {
    index_file_->CreateFile();
    index_file_->AddPrimaryIndex(TIndexDefinition::AutoPrimary());
    for (const auto& d : secondary) index_file_->AddSecondaryIndex(d);
    index_file_->SetIndexDefinition(kTextIndexSlot, TextIndex());
    index_file_->WriteHeader(true);
    index_file_->WriteIndexDefinitions(true);
    index_file_->InitializeBuffers();
  }

  // A fresh index file object over the same data file, opened.
  std::unique_ptr<TIndexFile> Reopen() {
    auto file = std::make_unique<TIndexFile>(&table_, data_file_);
    file->SetFileName(Path());
    file->OpenFile();
    return file;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TIndexTestTable table_;
  TDataFile data_file_{&table_};
  std::unique_ptr<TIndexFile> index_file_;
  bool encrypted_ = false;
  TMD5Digest digest_{};
};

}  // namespace vedrix::index_testing
