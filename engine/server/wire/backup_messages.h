// The backup requests of a remote directory, each described once (see
// wire_fields.h): back tables up into a backup file in the database's
// folder, read a backup file's description, and restore tables from one.
// The remote directory packs them and reads the replies with these types;
// the server's backup handlers read and reply with the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/name_list.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// The most table names one request may list.
inline constexpr std::int32_t kMaxBackupTables = 65535;
using TBackupTableList = TNameList<kMaxBackupTables>;

struct TBackupRequest {
  std::int32_t Directory = 0;
  std::string FileName;
  std::string Description;
  std::uint8_t Compression = 0;
  TBackupTableList Tables;
  bool Progress = false;
  bool Log = false;
  bool operator==(const TBackupRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TBackupRequest::Directory, &TBackupRequest::FileName, &TBackupRequest::Description,
                 &TBackupRequest::Compression, &TBackupRequest::Tables, &TBackupRequest::Progress,
                 &TBackupRequest::Log};
};

struct TRestoreRequest {
  std::int32_t Directory = 0;
  std::string FileName;
  TBackupTableList Tables;
  bool Progress = false;
  bool Log = false;
  bool operator==(const TRestoreRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TRestoreRequest::Directory, &TRestoreRequest::FileName,
                                             &TRestoreRequest::Tables, &TRestoreRequest::Progress,
                                             &TRestoreRequest::Log};
};

// The result of a backup or a restore.
struct TBackupReply {
  bool Result = false;
  bool operator==(const TBackupReply&) const = default;
  static constexpr auto kFields = std::tuple{&TBackupReply::Result};
};

struct TBackupInfoRequest {
  std::int32_t Directory = 0;
  std::string FileName;
  bool operator==(const TBackupInfoRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TBackupInfoRequest::Directory, &TBackupInfoRequest::FileName};
};
struct TBackupInfoReply {
  bool Result = false;
  std::string Description;
  double When = 0;  // TDateTime
  TNameList<> Tables;
  bool operator==(const TBackupInfoReply&) const = default;
  static constexpr auto kFields = std::tuple{&TBackupInfoReply::Result, &TBackupInfoReply::Description,
                                             &TBackupInfoReply::When, &TBackupInfoReply::Tables};
};

}  // namespace vedrix
