// The requests of a remote session about its databases, each described
// once (see wire_fields.h): open and close a database, list its tables,
// ask whether a table exists, and add or remove a table password of the
// session. The remote session and directory pack them and read the
// replies with these types; the server reads them and replies with the
// same ones.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/name_list.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers from 4.17 on send (and read) the keep-shared-tables-open flag of
// an open.
inline constexpr TEngineVersion kKeepTablesOpenVersion = 41700;

struct TOpenDirectoryRequest {
  std::string Name;
  TSince<bool, kKeepTablesOpenVersion> KeepTablesOpen;
  bool operator==(const TOpenDirectoryRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TOpenDirectoryRequest::Name, &TOpenDirectoryRequest::KeepTablesOpen};
};
struct TOpenDirectoryReply {
  std::int32_t Directory = 0;
  bool ReadOnly = false;
  bool operator==(const TOpenDirectoryReply&) const = default;
  static constexpr auto kFields = std::tuple{&TOpenDirectoryReply::Directory, &TOpenDirectoryReply::ReadOnly};
};

// A directory alone: close it, or list its tables.
struct TDirectoryRequest {
  std::int32_t Directory = 0;
  bool operator==(const TDirectoryRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDirectoryRequest::Directory};
};
struct TTableNamesReply {
  TNameList<> Names;
  bool operator==(const TTableNamesReply&) const = default;
  static constexpr auto kFields = std::tuple{&TTableNamesReply::Names};
};

struct TTableExistsRequest {
  std::int32_t Directory = 0;
  std::string Table;
  bool operator==(const TTableExistsRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TTableExistsRequest::Directory, &TTableExistsRequest::Table};
};
struct TTableExistsReply {
  bool Exists = false;
  bool operator==(const TTableExistsReply&) const = default;
  static constexpr auto kFields = std::tuple{&TTableExistsReply::Exists};
};

// Add a table password to the session, or remove one.
struct TPasswordRequest {
  std::string Password;
  bool operator==(const TPasswordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TPasswordRequest::Password};
};

}  // namespace vedrix
