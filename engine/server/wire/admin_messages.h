// The administration requests, each described once (see wire_fields.h):
// the remote administration client packs them and reads the replies with
// these types; the admin listener (and, for the few a user may send, the
// main listener) reads them and replies with the same ones. Requests
// without items, and the replies that are one value, use the plain types
// at the end.
//
// An administrator's request that breaks a limit of its own (a list
// longer than kMaxAdminListCount, a day or month block of another size)
// is refused with the invalid-request error (11308) while it is read; the
// text lengths are checked by the handlers (CheckAdminName, CheckAdminText)
// with the same error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/server_admin.h"
#include "engine/lib/engine_base.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/name_list.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

[[noreturn]] inline void RaiseInvalidAdminRequest() { GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST); }

// Raise 11308 for a name or text above its limit.
inline void CheckAdminName(const std::string& name) {
  if (name.size() > kMaxAdminNameLength) RaiseInvalidAdminRequest();
}
inline void CheckAdminText(const std::string& text) {
  if (text.size() > kMaxAdminTextLength) RaiseInvalidAdminRequest();
}

// A list an administrator sends: at most kMaxAdminListCount names.
struct TAdminList {
  std::vector<std::string> Items;
  bool operator==(const TAdminList&) const = default;
  void WireEncode(TMessageWriter& writer) const { TNameList<>{Items}.WireEncode(writer); }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t count = reader.UnpackInt32();
    if (count < 0 || count > kMaxAdminListCount) RaiseInvalidAdminRequest();
    Items.resize(static_cast<std::size_t>(count));
    for (std::string& item : Items) reader.UnpackString(item);
  }
};

// Flags as one item of N bytes, 1 for a set flag.
template <std::size_t N>
struct TAdminFlags {
  std::array<bool, N> Flags{};
  bool operator==(const TAdminFlags&) const = default;
  void WireEncode(TMessageWriter& writer) const {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = Flags[i] ? 1 : 0;
    writer.Pack(bytes.data(), N);
  }
  void WireDecode(TMessageReader& reader) {
    std::array<std::uint8_t, N> bytes{};
    if (reader.Unpack(bytes.data(), N) != static_cast<std::int32_t>(N)) RaiseInvalidAdminRequest();
    for (std::size_t i = 0; i < N; ++i) Flags[i] = bytes[i] != 0;
  }
};

// ---- plain requests and replies

struct TAdminNameRequest {
  std::string Name;
  bool operator==(const TAdminNameRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminNameRequest::Name};
};
struct TAdminNumberRequest {
  std::int32_t Number = 0;
  bool operator==(const TAdminNumberRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminNumberRequest::Number};
};
struct TAdminNamesReply {
  TNameList<> Names;
  bool operator==(const TAdminNamesReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminNamesReply::Names};
};
template <typename T>
struct TAdminValueReply {
  T Value{};
  bool operator==(const TAdminValueReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminValueReply::Value};
};
using TAdminTextReply = TAdminValueReply<std::string>;
using TAdminInt32Reply = TAdminValueReply<std::int32_t>;
using TAdminInt64Reply = TAdminValueReply<std::int64_t>;
using TAdminDoubleReply = TAdminValueReply<double>;
using TAdminFoundReply = TAdminValueReply<bool>;

// ---- users

// Add or modify a user; peers before 4.09 neither send nor read the
// connection limit (the server then takes kDefaultUserConnections).
struct TAdminUserRequest {
  std::string Name;
  std::string Password;
  std::string Description;
  bool Administrator = false;
  TSince<std::uint16_t, kConnectionLimitVersion> MaxConnections;
  bool operator==(const TAdminUserRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAdminUserRequest::Name, &TAdminUserRequest::Password, &TAdminUserRequest::Description,
                 &TAdminUserRequest::Administrator, &TAdminUserRequest::MaxConnections};
};
// The password item stays in the reply's layout but carries nothing.
struct TAdminUserReply {
  std::string Password;
  std::string Description;
  bool Administrator = false;
  TSince<std::uint16_t, kConnectionLimitVersion> MaxConnections;
  bool operator==(const TAdminUserReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminUserReply::Password, &TAdminUserReply::Description,
                                             &TAdminUserReply::Administrator, &TAdminUserReply::MaxConnections};
};

// A user's own new password (sent to the main listener).
struct TAdminPasswordRequest {
  std::string Name;
  std::string Password;
  bool operator==(const TAdminPasswordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminPasswordRequest::Name, &TAdminPasswordRequest::Password};
};

// ---- databases and procedures

struct TAdminDatabaseRequest {
  std::string Name;
  std::string Description;
  std::string Path;
  bool operator==(const TAdminDatabaseRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAdminDatabaseRequest::Name, &TAdminDatabaseRequest::Description, &TAdminDatabaseRequest::Path};
};
struct TAdminDatabaseReply {
  std::string Description;
  std::string Path;
  bool operator==(const TAdminDatabaseReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminDatabaseReply::Description, &TAdminDatabaseReply::Path};
};

struct TAdminProcedureRequest {
  std::string Name;
  std::string Description;
  bool operator==(const TAdminProcedureRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminProcedureRequest::Name, &TAdminProcedureRequest::Description};
};

// The rights of a user pattern on a database or a procedure.
struct TAdminGranteeRequest {
  std::string Owner;
  std::string User;
  bool operator==(const TAdminGranteeRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminGranteeRequest::Owner, &TAdminGranteeRequest::User};
};
struct TAdminGrantRequest {
  std::string Owner;
  std::string User;
  std::int32_t Rights = 0;
  bool operator==(const TAdminGrantRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAdminGrantRequest::Owner, &TAdminGrantRequest::User, &TAdminGrantRequest::Rights};
};

// ---- scheduled events

struct TAdminSchedule {
  std::string Description;
  std::uint8_t RunType = 0;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  std::uint16_t Interval = 0;
  TAdminFlags<7> Days;
  std::uint8_t DayOfMonth = 0;
  std::uint8_t DayOfWeek = 0;
  TAdminFlags<12> Months;
  bool operator==(const TAdminSchedule&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAdminSchedule::Description, &TAdminSchedule::RunType,    &TAdminSchedule::StartDate,
                 &TAdminSchedule::EndDate,     &TAdminSchedule::StartTime,  &TAdminSchedule::EndTime,
                 &TAdminSchedule::Interval,    &TAdminSchedule::Days,       &TAdminSchedule::DayOfMonth,
                 &TAdminSchedule::DayOfWeek,   &TAdminSchedule::Months};

  static TAdminSchedule Of(const TEventSettings& event) {
    return TAdminSchedule{event.Description, event.RunType,  event.StartDate,  event.EndDate,
                          event.StartTime,   event.EndTime,  event.Interval,   {event.Days},
                          event.DayOfMonth,  event.DayOfWeek, {event.Months}};
  }
  TEventSettings ToSettings() const {
    return TEventSettings{Description, RunType,    StartDate,  EndDate,  StartTime, EndTime,
                          Interval,    Days.Flags, DayOfMonth, DayOfWeek, Months.Flags};
  }
};

struct TAdminEventRequest {
  std::string Name;
  TAdminSchedule Schedule;
  bool operator==(const TAdminEventRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminEventRequest::Name, &TAdminEventRequest::Schedule};
};
struct TAdminEventReply {
  TAdminSchedule Schedule;
  double LastRun = 0;
  bool operator==(const TAdminEventReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminEventReply::Schedule, &TAdminEventReply::LastRun};
};

// ---- the server's settings: the items of TServerSettings::kFields, in
// that order. The address lists go through `TList`: an administrator's
// request carries lists an administrator may send, the reply lists of any
// length.

template <typename TList>
struct TServerSettingsItems {
  TServerSettings Settings;
  bool operator==(const TServerSettingsItems&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    std::apply([&](auto... member) { (Put(writer, Settings.*member), ...); }, TServerSettings::kFields);
  }
  void WireDecode(TMessageReader& reader) {
    std::apply([&](auto... member) { (Get(reader, Settings.*member), ...); }, TServerSettings::kFields);
  }

 private:
  static void Put(TMessageWriter& writer, const std::vector<std::string>& list) {
    writer.PackInt32(static_cast<std::int32_t>(list.size()));
    for (const std::string& item : list) writer.PackString(item);
  }
  template <typename T>
  static void Put(TMessageWriter& writer, const T& value) {
    wire_fields::Put(writer, value, kWireEngineVersion);
  }
  static void Get(TMessageReader& reader, std::vector<std::string>& list) {
    TList read;
    read.WireDecode(reader);
    list = std::move(read.Items);
  }
  template <typename T>
  static void Get(TMessageReader& reader, T& value) {
    wire_fields::Get(reader, value, kWireEngineVersion);
  }
};
using TModifyConfigRequest = TServerSettingsItems<TAdminList>;
using TGetConfigReply = TServerSettingsItems<TNameList<>>;

// ---- the server's log and sessions

// A log record as its fixed-size block.
struct TAdminLogRecordReply {
  TWireBytes Record;
  bool operator==(const TAdminLogRecordReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminLogRecordReply::Record};
};

struct TAdminSessionInfoItems {
  std::int32_t Id = 0;
  double Created = 0;
  double LastConnected = 0;
  std::string UserName;
  std::string UserAddress;
  bool Encrypted = false;
  std::string LastAddress;
  bool operator==(const TAdminSessionInfoItems&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAdminSessionInfoItems::Id,          &TAdminSessionInfoItems::Created,
                 &TAdminSessionInfoItems::LastConnected, &TAdminSessionInfoItems::UserName,
                 &TAdminSessionInfoItems::UserAddress, &TAdminSessionInfoItems::Encrypted,
                 &TAdminSessionInfoItems::LastAddress};

  static TAdminSessionInfoItems Of(const TServerSessionInfo& info) {
    return TAdminSessionInfoItems{info.Id,          info.Created,   info.LastConnected, info.UserName,
                                  info.UserAddress, info.Encrypted, info.LastAddress};
  }
  TServerSessionInfo ToInfo() const {
    return TServerSessionInfo{Id, Created, LastConnected, UserName, UserAddress, Encrypted, LastAddress};
  }
};
// Found or not; the details follow only for a session found.
struct TAdminSessionInfoReply {
  bool Found = false;
  TTrailing<TAdminSessionInfoItems> Info;
  bool operator==(const TAdminSessionInfoReply&) const = default;
  static constexpr auto kFields = std::tuple{&TAdminSessionInfoReply::Found, &TAdminSessionInfoReply::Info};
};

}  // namespace vedrix
