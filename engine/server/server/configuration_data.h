// The data of a database server's configuration: server settings, address
// patterns, users, databases and procedures with the rights of user name
// patterns, and scheduled events. Plain values without a lock; the
// configuration model (server_configuration.h) guards one instance.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/server_admin.h"
#include "engine/server/server/request_table.h"
#include "platform/exceptions.h"

namespace vedrix {

// A configuration file that cannot be read or written.
class EConfigurationFileError : public Exception {
 public:
  using Exception::Exception;
};

// Names of users, databases, procedures, events and patterns compare
// without regard to case (Windows-1252 upper-casing); the lists are kept in
// that order and a name is stored in the case it was first added in.
struct TNameLess {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const;
};
template <typename T>
using TNamedList = std::map<std::string, T, TNameLess>;

// The rights that each user name pattern has, in pattern order.
using TPatternRights = TNamedList<std::uint32_t>;

struct TConfigUser {
  std::string FullName{};
  std::string Password{};  // compared exactly
  std::string Description{};
  bool Administrator = false;
  std::uint16_t MaxConnections = 100;
  std::uint16_t CurConnections = 0;  // never stored

  bool operator==(const TConfigUser&) const = default;
};

struct TConfigDatabase {
  std::string Path{};  // as given, "/" stored as "\"
  std::string Description{};
  TPatternRights AuthorizedUsers{};

  bool operator==(const TConfigDatabase&) const = default;
};

struct TConfigProcedure {
  std::string Path{};  // never used
  std::string Description{};
  TPatternRights AuthorizedUsers{};

  bool operator==(const TConfigProcedure&) const = default;
};

// A scheduled event. Dates and times are TDateTime values.
struct TConfigEvent {
  std::string Description{};
  std::uint8_t RunType = 0;  // 0 once, 1 hourly, 2 daily, 3 weekly, 4 monthly, 5 minute
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  std::uint16_t Interval = 0;
  TConfigDays Days{};
  std::uint8_t DayOfMonth = 0;  // 1-31, or 32-36: first .. fourth, last DayOfWeek
  std::uint8_t DayOfWeek = 0;   // 1 Sunday .. 7 Saturday
  TConfigMonths Months{};
  double LastRun = 0;  // 0: never run
  bool InProgress = false;  // not stored
  double StartRun = 0;      // not stored

  bool operator==(const TConfigEvent&) const = default;
};

struct TConfigurationData {
  TServerSettings Server;
  TNamedList<TConfigUser> Users;
  TNamedList<TConfigDatabase> Databases;
  TNamedList<TConfigProcedure> Procedures;
  TNamedList<TConfigEvent> Events;

  bool operator==(const TConfigurationData&) const = default;
};

// True when `name` matches `pattern`: "*" matches any run of characters,
// every other character compares without regard to case.
bool NameMatchesPattern(std::string_view name, std::string_view pattern);
// The rights of the first pattern, in pattern order, that matches
// `user_name`; 0 when none does. Rights of several patterns never combine.
std::uint32_t AuthorizeByPattern(const TPatternRights& patterns, std::string_view user_name);

}  // namespace vedrix
