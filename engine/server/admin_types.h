// The values the administration of a database server exchanges, the same
// on the server itself and through a remote session: the server settings,
// a scheduled event's schedule and a user's details. Rights travel as their
// 32-bit sets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vedrix {

using TConfigDays = std::array<bool, 7>;     // Sunday first
using TConfigMonths = std::array<bool, 12>;  // January first

// The server settings as a whole, read and replaced together.
struct TServerSettingsSnapshot {
  bool DenyNewLogins = false;
  std::uint16_t MaxConnect = 0;
  std::uint16_t ConnectTimeout = 0;
  std::uint16_t DeadInterval = 0;
  std::uint16_t DeadExpires = 0;
  std::uint16_t MaxDead = 0;
  std::string TempDirectory{};
  std::vector<std::string> AuthAddresses{};
  std::vector<std::string> BlockAddresses{};
};

struct TEventSettings {
  std::string Description{};
  std::uint8_t RunType = 0;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  std::uint16_t Interval = 0;
  TConfigDays Days{};
  std::uint8_t DayOfMonth = 0;
  std::uint8_t DayOfWeek = 0;
  TConfigMonths Months{};
};

// A server user as the administrator reads it. The password never comes
// back to an administrator: it is empty when read.
struct TAdminUser {
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  std::uint16_t MaxConnections = 0;
};

}  // namespace vedrix
