// One description of a message's items that both sides use. A message type
// lists its fields once, in wire order, as a tuple of member pointers:
//
//   struct TLockSemaphoreRequest {
//     std::int32_t Cursor = 0;
//     std::int32_t Semaphore = 0;
//     static constexpr auto kFields =
//         std::tuple{&TLockSemaphoreRequest::Cursor, &TLockSemaphoreRequest::Semaphore};
//   };
//
// PackMessage writes the fields in that order and UnpackMessage reads them
// in that order, so a field added to the list is written and read alike.
// The field types and their items:
//   bool, std::uint8_t, std::uint16_t, std::int32_t, std::int64_t, double
//                       the fixed-width items of the same names;
//   std::string         a string item;
//   TWireBytes          a raw item of any length (a record, a bookmark, a
//                       key: the reader checks the length against what it
//                       fills once it knows the cursor);
//   a described type    its own fields, inline;
//   TTrailing<T>        items an older peer neither sends nor reads: packed
//                       when set, read when the block has bytes left;
//   TToEnd<T>           a run of T up to the end of the block;
//   TCounted<T, Limit>  an Int32 count (0..Limit) and that many T;
//   TSince<Version, T>  an item only peers of that version or later send
//                       and read (see below);
//   a type with its own WireEncode/WireDecode members, for an item whose
//                       presence depends on another (see TSentBlob).
// Reading checks every item as TMessageReader does: a missing, cut or
// oversized item raises the framing error (15002), never reads past the
// block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/server/wire/wire_format.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {

using TWireBytes = std::vector<std::uint8_t>;

template <typename T>
using TTrailing = std::optional<T>;

template <typename T>
struct TToEnd {
  std::vector<T> Items;
  bool operator==(const TToEnd&) const = default;
};

template <typename T, std::int32_t Limit>
struct TCounted {
  std::vector<T> Items;
  bool operator==(const TCounted&) const = default;
};

// An item that peers before `Since` neither send nor read. A message with
// such items names the peer's version in its member PeerVersion (not on the
// wire): the sender sets the version of the peer it sends to, the reader
// passes the sender's version to UnpackMessage. From an older peer the
// item keeps the value the message was made with (its member's default).
template <TEngineVersion Since, typename T>
struct TSince {
  T Value{};
  bool operator==(const TSince&) const = default;
};

template <typename T>
concept TDescribedMessage = requires { T::kFields; };

template <typename T>
concept TSelfCodedItem = requires(T& value, const T& constant, TMessageWriter& writer, TMessageReader& reader) {
  constant.WireEncode(writer);
  value.WireDecode(reader);
};

namespace wire_fields {

inline void Put(TMessageWriter& w, bool v) { w.PackBoolean(v); }
inline void Put(TMessageWriter& w, std::uint8_t v) { w.PackByte(v); }
inline void Put(TMessageWriter& w, std::uint16_t v) { w.PackWord(v); }
inline void Put(TMessageWriter& w, std::int32_t v) { w.PackInt32(v); }
inline void Put(TMessageWriter& w, std::int64_t v) { w.PackInt64(v); }
inline void Put(TMessageWriter& w, double v) { w.PackDouble(v); }
inline void Put(TMessageWriter& w, const std::string& v) { w.PackString(v); }
inline void Put(TMessageWriter& w, const TWireBytes& v) { w.Pack(v.data(), v.size()); }

inline void Get(TMessageReader& r, bool& v) { v = r.UnpackBoolean(); }
inline void Get(TMessageReader& r, std::uint8_t& v) { v = r.UnpackByte(); }
inline void Get(TMessageReader& r, std::uint16_t& v) { v = r.UnpackWord(); }
inline void Get(TMessageReader& r, std::int32_t& v) { v = r.UnpackInt32(); }
inline void Get(TMessageReader& r, std::int64_t& v) { v = r.UnpackInt64(); }
inline void Get(TMessageReader& r, double& v) { v = r.UnpackDouble(); }
inline void Get(TMessageReader& r, std::string& v) { r.UnpackString(v); }
inline void Get(TMessageReader& r, TWireBytes& v) {
  const auto bytes = r.UnpackRaw();
  v.assign(bytes.begin(), bytes.end());
}

template <TDescribedMessage T>
void Put(TMessageWriter& w, const T& v);
template <TDescribedMessage T>
void Get(TMessageReader& r, T& v);
template <TSelfCodedItem T>
void Put(TMessageWriter& w, const T& v) {
  v.WireEncode(w);
}
template <TSelfCodedItem T>
void Get(TMessageReader& r, T& v) {
  v.WireDecode(r);
}
template <typename T>
void Put(TMessageWriter& w, const std::optional<T>& v);
template <typename T>
void Get(TMessageReader& r, std::optional<T>& v);
template <typename T>
void Put(TMessageWriter& w, const TToEnd<T>& v);
template <typename T>
void Get(TMessageReader& r, TToEnd<T>& v);
template <typename T, std::int32_t Limit>
void Put(TMessageWriter& w, const TCounted<T, Limit>& v);
template <typename T, std::int32_t Limit>
void Get(TMessageReader& r, TCounted<T, Limit>& v);

// One field of the message `m`: a TSince item by the message's peer version.
template <typename M, typename F>
void PutField(TMessageWriter& w, const M&, const F& f) {
  Put(w, f);
}
template <typename M, TEngineVersion Since, typename F>
void PutField(TMessageWriter& w, const M& m, const TSince<Since, F>& f) {
  if (m.PeerVersion >= Since) Put(w, f.Value);
}
template <typename M, typename F>
void GetField(TMessageReader& r, const M&, F& f) {
  Get(r, f);
}
template <typename M, TEngineVersion Since, typename F>
void GetField(TMessageReader& r, const M& m, TSince<Since, F>& f) {
  if (m.PeerVersion >= Since) Get(r, f.Value);
}

template <TDescribedMessage T>
void Put(TMessageWriter& w, const T& v) {
  std::apply([&](auto... member) { (PutField(w, v, v.*member), ...); }, T::kFields);
}
template <TDescribedMessage T>
void Get(TMessageReader& r, T& v) {
  std::apply([&](auto... member) { (GetField(r, v, v.*member), ...); }, T::kFields);
}

template <typename T>
void Put(TMessageWriter& w, const std::optional<T>& v) {
  if (v) Put(w, *v);
}
template <typename T>
void Get(TMessageReader& r, std::optional<T>& v) {
  if (r.RemainingReplySize() == 0) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  Get(r, *v);
}

template <typename T>
void Put(TMessageWriter& w, const TToEnd<T>& v) {
  for (const T& item : v.Items) Put(w, item);
}
// The storage of earlier items is reused, so that a reply read again and
// again into one value allocates only when it grows.
template <typename T>
void Get(TMessageReader& r, TToEnd<T>& v) {
  std::size_t count = 0;
  while (r.RemainingReplySize() > 0) {
    if (count == v.Items.size()) v.Items.emplace_back();
    Get(r, v.Items[count++]);
  }
  v.Items.resize(count);
}

template <typename T, std::int32_t Limit>
void Put(TMessageWriter& w, const TCounted<T, Limit>& v) {
  w.PackInt32(static_cast<std::int32_t>(v.Items.size()));
  for (const T& item : v.Items) Put(w, item);
}
template <typename T, std::int32_t Limit>
void Get(TMessageReader& r, TCounted<T, Limit>& v) {
  const std::int32_t count = r.UnpackInt32();
  if (count < 0 || count > Limit) RaiseFramingError("item count out of range");
  v.Items.resize(static_cast<std::size_t>(count));
  for (T& item : v.Items) Get(r, item);
}

}  // namespace wire_fields

// Appends the items of `message` to the message being built.
template <typename T>
void PackMessage(TMessageWriter& writer, const T& message) {
  wire_fields::Put(writer, message);
}

// Reads the items of a `T` into `message` (reusing its storage).
template <typename T>
void UnpackMessage(TMessageReader& reader, T& message) {
  wire_fields::Get(reader, message);
}

template <typename T>
T UnpackMessage(TMessageReader& reader) {
  T message{};
  wire_fields::Get(reader, message);
  return message;
}

// Reads a message with TSince items sent by a peer of `peer_version`.
template <typename T>
T UnpackMessage(TMessageReader& reader, TEngineVersion peer_version) {
  T message{};
  message.PeerVersion = peer_version;
  wire_fields::Get(reader, message);
  return message;
}

// Raises the framing error unless `bytes` holds exactly `size` bytes.
inline void CheckItemSize(const TWireBytes& bytes, std::size_t size, std::string_view what) {
  if (bytes.size() != size) RaiseFramingError(what);
}

}  // namespace vedrix
