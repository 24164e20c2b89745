// Encoding and decoding of the configuration file's bytes.
#include "engine/server/server/configuration_file.h"

#include <cctype>
#include <cstring>

#include "engine/lib/crypto/compression.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

// Turns the configuration into the bytes of its file and back. Encoding writes the body field by
// field through TBodyWriter, compresses it, enciphers it and puts the version in front; decoding
// undoes these steps in reverse and parses the body with TBodyReader. The body has no tags or
// field names, so the order of the calls in the encoder and the decoder is the format, and both
// must change together. The version in front tells the decoder which fields an older body lacks.
constexpr std::size_t kVersionSize = 8;

[[noreturn]] void RaiseDamaged(const std::string& what) {
  throw EConfigurationFileError("Configuration file corrupted or invalid: " + what);
}

// The body under construction; a base of the writer so that it exists
// before the appender that refers to it.
struct TBodyBuffer {
  std::vector<std::uint8_t> body;
};

class TBodyWriter : private TBodyBuffer, public TByteAppender {
 public:
  TBodyWriter() : TByteAppender(body) {}
  void Boolean(bool value) { Byte(value ? 1 : 0); }
  void Word(std::uint16_t value) { Fixed16(value); }
  void String(const std::string& text) {
    Int32(static_cast<std::int32_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  void Count(std::size_t count) { Int32(static_cast<std::int32_t>(count)); }
  // Moves the body out, so this is the last call on a writer.
  std::vector<std::uint8_t> Take() { return std::move(body); }
};

// Every read takes exactly the bytes it asks for or refuses the body: a
// short read is damage, never zeros.
class TBodyReader {
 public:
  explicit TBodyReader(std::span<const std::uint8_t> body) : body_(body) {}
  const std::uint8_t* Take(std::size_t size) {
    // position_ never passes the end, so the subtraction cannot wrap; testing position_ + size
    // instead could overflow for a huge size.
    if (size > body_.size() - position_) RaiseDamaged("body ends early");
    const std::uint8_t* at = body_.data() + position_;
    position_ += size;
    return at;
  }
  std::uint8_t Byte() { return *Take(1); }
  bool Boolean() { return Byte() != 0; }
  std::uint16_t Word() { return DecodeFixed16(Take(2)); }
  std::int32_t Int32() { return DecodeInt32(Take(4)); }
  double Double() { return DecodeDouble(Take(8)); }
  std::string String() {
    // The length is checked against the bytes left before the string is allocated, so a damaged
    // length cannot cause a large allocation.
    const std::size_t size = Length(1);
    const auto* at = reinterpret_cast<const char*>(Take(size));
    return std::string(at, size);
  }
  // A count of items each at least `min_item_size` bytes long, checked
  // against the bytes left.
  std::size_t Length(std::size_t min_item_size) {
    const std::int32_t count = Int32();
    if (count < 0) RaiseDamaged("negative count");
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 20
    // bytes left and items of at least 8 bytes, 20 / 8 = 2, so a count of 3 is refused.
    if (static_cast<std::size_t>(count) > (body_.size() - position_) / min_item_size) {
      RaiseDamaged("count beyond the body");
    }
    return static_cast<std::size_t>(count);
  }
  bool AtEnd() const { return position_ == body_.size(); }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t position_ = 0;
};

void WritePatterns(TBodyWriter& out, const TPatternRights& patterns) {
  out.Count(patterns.size());
  for (const auto& [pattern, rights] : patterns) {
    out.String(pattern);
    // The cast keeps all 32 bits of the rights, and ReadPatterns casts them back, so a set top bit
    // survives the round trip.
    out.Int32(static_cast<std::int32_t>(rights));
  }
}

TPatternRights ReadPatterns(TBodyReader& in) {
  TPatternRights patterns;
  // The smallest entry is 8 bytes: the 4-byte length of an empty pattern and 4 bytes of rights.
  const std::size_t count = in.Length(8);
  for (std::size_t i = 0; i < count; ++i) {
    std::string pattern = in.String();
    const auto rights = static_cast<std::uint32_t>(in.Int32());
    patterns.emplace(std::move(pattern), rights);
  }
  return patterns;
}

// Named lists ignore a name met twice, as the in-memory lists do.
template <typename T>
void AddNamed(TNamedList<T>& list, std::string name, T value) {
  // emplace leaves an existing entry alone, so of two names that differ only in case the first one
  // read stays.
  list.emplace(std::move(name), std::move(value));
}

}  // namespace

// Writes the current layout only, whatever version the data was read from. CurConnections,
// InProgress, StartRun and a procedure's Path are left out, so they have their defaults after a
// load.
std::vector<std::uint8_t> EncodeConfigurationBody(const TConfigurationData& data) {
  TBodyWriter out;
  const TServerSettings& server = data.Server;
  out.Count(server.AuthAddresses.size());
  for (const auto& address : server.AuthAddresses) out.String(address);
  out.Count(server.BlockAddresses.size());
  for (const auto& address : server.BlockAddresses) out.String(address);
  out.Boolean(server.DenyNewLogins);
  out.Word(server.MaxConnect);
  out.Word(server.ConnectTimeout);
  out.Word(server.DeadInterval);
  out.Word(server.DeadExpires);
  out.Word(server.MaxDead);
  out.String(server.TempDirectory);
  out.Count(data.Users.size());
  for (const auto& [name, user] : data.Users) {
    out.String(name);
    out.String(user.FullName);
    out.String(user.Password);
    out.String(user.Description);
    out.Boolean(user.Administrator);
    out.Word(user.MaxConnections);
  }
  out.Count(data.Databases.size());
  for (const auto& [name, database] : data.Databases) {
    out.String(name);
    out.String(database.Description);
    out.String(database.Path);
    WritePatterns(out, database.AuthorizedUsers);
  }
  out.Count(data.Procedures.size());
  for (const auto& [name, procedure] : data.Procedures) {
    out.String(name);
    out.String(procedure.Description);
    WritePatterns(out, procedure.AuthorizedUsers);
  }
  out.Count(data.Events.size());
  for (const auto& [name, event] : data.Events) {
    out.String(name);
    out.String(event.Description);
    out.Byte(event.RunType);
    out.Double(event.StartDate);
    out.Double(event.EndDate);
    out.Double(event.StartTime);
    out.Double(event.EndTime);
    // The interval's 4 bytes carry the Word interval and, in the upper two
    // bytes, the Sunday and Monday flags; readers ignore those two.
    out.Word(event.Interval);
    // These two flags only fill the slot; the loop below writes all the days again, and those are
    // the ones the decoder keeps.
    out.Boolean(event.Days[0]);
    out.Boolean(event.Days[1]);
    for (bool day : event.Days) out.Boolean(day);
    out.Byte(event.DayOfMonth);
    out.Byte(event.DayOfWeek);
    for (bool month : event.Months) out.Boolean(month);
    out.Double(event.LastRun);
  }
  return out.Take();
}

// Fields newer than `version` are not read and get a default. The minimum item sizes passed to
// Length count only what every accepted version stores, since a larger minimum could refuse a good
// older file.
TConfigurationData DecodeConfigurationBody(std::span<const std::uint8_t> body, TEngineVersion version) {
  TBodyReader in(body);
  TConfigurationData data;
  TServerSettings& server = data.Server;
  for (std::size_t i = 0, n = in.Length(4); i < n; ++i) server.AuthAddresses.push_back(in.String());
  for (std::size_t i = 0, n = in.Length(4); i < n; ++i) server.BlockAddresses.push_back(in.String());
  server.DenyNewLogins = in.Boolean();
  server.MaxConnect = in.Word();
  server.ConnectTimeout = in.Word();
  server.DeadInterval = in.Word();
  server.DeadExpires = in.Word();
  server.MaxDead = in.Word();
  server.TempDirectory = in.String();
  // 17 bytes are four empty strings of 4 bytes each and the Administrator byte; the 2-byte
  // connection limit is not counted because older bodies lack it.
  for (std::size_t i = 0, n = in.Length(17); i < n; ++i) {
    std::string name = in.String();
    TConfigUser user;
    user.FullName = in.String();
    user.Password = in.String();
    user.Description = in.String();
    user.Administrator = in.Boolean();
    // Users from older bodies get 100, the same limit a new TConfigUser starts with.
    user.MaxConnections = version >= kConfigUserLimitVersion ? in.Word() : 100;
    AddNamed(data.Users, std::move(name), std::move(user));
  }
  // 12 bytes are the lengths of name and path and the pattern count; the description is missing
  // from older bodies.
  for (std::size_t i = 0, n = in.Length(12); i < n; ++i) {
    std::string name = in.String();
    TConfigDatabase database;
    if (version >= kConfigDatabaseDescriptionVersion) database.Description = in.String();
    database.Path = in.String();
    database.AuthorizedUsers = ReadPatterns(in);
    AddNamed(data.Databases, std::move(name), std::move(database));
  }
  // An older body has no procedure section at all, not even a count of 0. Reading one here would
  // take the event count for it.
  if (version >= kConfigProceduresVersion) {
    for (std::size_t i = 0, n = in.Length(8); i < n; ++i) {
      std::string name = in.String();
      TConfigProcedure procedure;
      if (version >= kConfigProcedureDescriptionVersion) procedure.Description = in.String();
      procedure.AuthorizedUsers = ReadPatterns(in);
      AddNamed(data.Procedures, std::move(name), std::move(procedure));
    }
  }
  // 74 bytes are two empty strings (8), RunType (1), four doubles (32), the interval's slot (4),
  // seven days (7), DayOfMonth and DayOfWeek (2), twelve months (12) and LastRun (8).
  for (std::size_t i = 0, n = in.Length(74); i < n; ++i) {
    std::string name = in.String();
    TConfigEvent event;
    event.Description = in.String();
    event.RunType = in.Byte();
    event.StartDate = in.Double();
    event.EndDate = in.Double();
    event.StartTime = in.Double();
    event.EndTime = in.Double();
    event.Interval = in.Word();
    // Steps over the two flag bytes that fill the interval's slot; without this the days would be
    // read two bytes early.
    in.Take(2);
    for (bool& day : event.Days) day = in.Boolean();
    event.DayOfMonth = in.Byte();
    event.DayOfWeek = in.Byte();
    for (bool& month : event.Months) month = in.Boolean();
    event.LastRun = in.Double();
    AddNamed(data.Events, std::move(name), std::move(event));
  }
  // Leftover bytes mean that the body and the layout chosen by the version disagree, so the values
  // already parsed are not returned.
  if (!in.AtEnd()) RaiseDamaged("bytes after the last section");
  return data;
}

std::vector<std::uint8_t> EncodeConfigurationFile(const TConfigurationData& data, TWireCipher& cipher) {
  const std::vector<std::uint8_t> body = EncodeConfigurationBody(data);
  // Compression has to come before enciphering, because enciphered bytes hardly compress.
  const std::vector<std::uint8_t> compressed = CompressBuffer(body.data(), body.size(), 9);
  std::vector<std::uint8_t> file(kVersionSize + compressed.size());
  EncodeInt64(file.data(), kConfigurationVersion);
  std::memcpy(file.data() + kVersionSize, compressed.data(), compressed.size());
  // Works in place behind the version, which stays readable so that a reader can check it before
  // it deciphers anything.
  cipher.EncipherBuffer(file.data() + kVersionSize, compressed.size());
  return file;
}

TConfigurationData DecodeConfigurationFile(std::span<const std::uint8_t> file, TWireCipher& cipher) {
  if (file.size() < kVersionSize) RaiseDamaged("file shorter than its version");
  const TEngineVersion version = DecodeInt64(file.data());
  if (version < kConfigEncipheredVersion) RaiseDamaged("unsupported version before 4.00");
  // The cipher works in place and `file` is read-only, so the stream is copied first.
  std::vector<std::uint8_t> stream(file.begin() + kVersionSize, file.end());
  cipher.DecipherBuffer(stream.data(), stream.size());
  std::vector<std::uint8_t> body;
  try {
    body = DecompressBuffer(stream.data(), stream.size(), kConfigurationBodyLimit);
  } catch (const Exception& e) {
    // Gives a failed decompression the same exception type as other damage. Parsing stays outside
    // the try, so its own messages do not get the password hint.
    RaiseDamaged(std::string(e.what()) + " (wrong configuration password?)");
  }
  return DecodeConfigurationBody(body, version);
}

std::string ConfigurationBackupName(const std::string& file_name) {
  const std::size_t slash = file_name.find_last_of("/\\");
  const std::size_t dot = file_name.find_last_of('.');
  // A dot counts only after the last slash: in "/srv/data.d/config" it belongs to the folder, so
  // the result is "/srv/data.d/config.scb".
  const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (has_dot) {
    std::string extension = file_name.substr(dot);
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF. Lowering the copy makes "Main.SCF" give "Main.scb", while "main.cfg" becomes
    // "main.cfg.scb".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".scf") return file_name.substr(0, dot) + ".scb";
  }
  return file_name + ".scb";
}

}  // namespace vedrix
