// The table maintenance requests of a remote cursor, each described once
// (see wire_fields.h): create, alter, repair, upgrade, empty, delete,
// rename, optimise and copy a table, and the word rules of its full-text
// index. The client's table requests pack them and read the replies with
// these types; the server's maintenance handlers read and reply with the
// same ones. Empty, copy and the index requests reply with the cursor
// state (TStateReply); the others that name no reply reply with nothing.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// A cursor and the table it names (delete takes no more).
struct TTableNameRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool operator==(const TTableNameRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TTableNameRequest::Cursor, &TTableNameRequest::Table};
};

struct TCreateTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool Temporary = false;
  TTableParamItems Params;
  bool ReplaceExisting = false;
  TFieldDefinitionList Fields;
  TIndexSlotList Indexes;
  bool operator==(const TCreateTableRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TCreateTableRequest::Cursor,          &TCreateTableRequest::Table,  &TCreateTableRequest::Temporary,
                 &TCreateTableRequest::Params,          &TCreateTableRequest::ReplaceExisting,
                 &TCreateTableRequest::Fields,          &TCreateTableRequest::Indexes};
};

struct TAlterTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  TTableParamItems Params;
  bool SuppressBackups = false;
  bool Progress = false;
  bool DataLost = false;
  TFieldDefinitionList Fields;
  TIndexSlotList Indexes;
  bool operator==(const TAlterTableRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAlterTableRequest::Cursor,   &TAlterTableRequest::Table,          &TAlterTableRequest::Params,
                 &TAlterTableRequest::SuppressBackups, &TAlterTableRequest::Progress, &TAlterTableRequest::DataLost,
                 &TAlterTableRequest::Fields,   &TAlterTableRequest::Indexes};
};

// A remote repair never brings deleted records back: the request has no
// such flag.
struct TRepairTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;
  bool Progress = false;
  bool Log = false;
  bool ForceIndexRebuild = false;
  bool operator==(const TRepairTableRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TRepairTableRequest::Cursor,   &TRepairTableRequest::Table,
                 &TRepairTableRequest::VerifyOnly, &TRepairTableRequest::FixBlobSignatures,
                 &TRepairTableRequest::Progress, &TRepairTableRequest::Log,
                 &TRepairTableRequest::ForceIndexRebuild};
};
struct TRepairTableReply {
  bool Valid = false;
  bool operator==(const TRepairTableReply&) const = default;
  static constexpr auto kFields = std::tuple{&TRepairTableReply::Valid};
};

struct TUpgradeTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool Progress = false;
  bool Log = false;
  bool operator==(const TUpgradeTableRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TUpgradeTableRequest::Cursor, &TUpgradeTableRequest::Table,
                                             &TUpgradeTableRequest::Progress, &TUpgradeTableRequest::Log};
};

// Whether the upgrade converted the table to its end (the client then drops
// its cursor's progress and log hooks, as a local upgrade does); a trailing
// item older clients ignore and older servers do not send (read as false).
struct TUpgradeTableReply {
  TTrailing<bool> Completed;
  bool operator==(const TUpgradeTableReply&) const = default;
  static constexpr auto kFields = std::tuple{&TUpgradeTableReply::Completed};
};

struct TRenameTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  std::string NewTable;
  bool operator==(const TRenameTableRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TRenameTableRequest::Cursor, &TRenameTableRequest::Table, &TRenameTableRequest::NewTable};
};

struct TOptimizeTableRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  std::string IndexName;
  bool SuppressBackups = false;
  bool Progress = false;
  bool operator==(const TOptimizeTableRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TOptimizeTableRequest::Cursor, &TOptimizeTableRequest::Table, &TOptimizeTableRequest::IndexName,
                 &TOptimizeTableRequest::SuppressBackups, &TOptimizeTableRequest::Progress};
};
// The records kept, a trailing item older clients ignore and older servers
// do not send (read as 0).
struct TOptimizeTableReply {
  TTrailing<std::int32_t> Count;
  bool operator==(const TOptimizeTableReply&) const = default;
  static constexpr auto kFields = std::tuple{&TOptimizeTableReply::Count};
};

// A copy into the database it names (empty: the cursor's own).
struct TCopyTableRequest {
  std::int32_t Cursor = 0;
  std::string Database;
  std::string Table;
  bool CopyIndexes = false;
  bool Progress = false;
  bool operator==(const TCopyTableRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TCopyTableRequest::Cursor, &TCopyTableRequest::Database,
                                             &TCopyTableRequest::Table, &TCopyTableRequest::CopyIndexes,
                                             &TCopyTableRequest::Progress};
};

// The word rules of the cursor's table (the request: TCursorRequest).
struct TTextIndexRulesReply {
  TTextIndexRules Rules;
  bool operator==(const TTextIndexRulesReply&) const = default;
  static constexpr auto kFields = std::tuple{&TTextIndexRulesReply::Rules};
};

}  // namespace vedrix
