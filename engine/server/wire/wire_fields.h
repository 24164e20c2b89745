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
//   TSince<T, V>        items only peers from version V on send and read
//                       (an older peer's value stays T's default);
//   TUntil<T, V>        items only peers before version V send and read;
//   a type with its own WireEncode/WireDecode members, for an item whose
//                       presence depends on another (see TSentBlob); they
//                       may take the peer's version as a second argument.
// The peer's version decides TSince and TUntil: PackMessage and
// UnpackMessage take it (the current version when left out).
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

template <typename T, TEngineVersion Version>
struct TSince {
  T Value{};
  bool operator==(const TSince&) const = default;
};

template <typename T, TEngineVersion Version>
struct TUntil {
  T Value{};
  bool operator==(const TUntil&) const = default;
};

template <typename T>
concept TDescribedMessage = requires { T::kFields; };

template <typename T>
concept TSelfCodedItem = requires(T& value, const T& constant, TMessageWriter& writer, TMessageReader& reader) {
  constant.WireEncode(writer);
  value.WireDecode(reader);
};

template <typename T>
concept TVersionedItem = requires(T& value, const T& constant, TMessageWriter& writer, TMessageReader& reader,
                                  TEngineVersion peer) {
  constant.WireEncode(writer, peer);
  value.WireDecode(reader, peer);
};

namespace wire_fields {

inline void Put(TMessageWriter& w, bool v, TEngineVersion) { w.PackBoolean(v); }
inline void Put(TMessageWriter& w, std::uint8_t v, TEngineVersion) { w.PackByte(v); }
inline void Put(TMessageWriter& w, std::uint16_t v, TEngineVersion) { w.PackWord(v); }
inline void Put(TMessageWriter& w, std::int32_t v, TEngineVersion) { w.PackInt32(v); }
inline void Put(TMessageWriter& w, std::int64_t v, TEngineVersion) { w.PackInt64(v); }
inline void Put(TMessageWriter& w, double v, TEngineVersion) { w.PackDouble(v); }
inline void Put(TMessageWriter& w, const std::string& v, TEngineVersion) { w.PackString(v); }
inline void Put(TMessageWriter& w, const TWireBytes& v, TEngineVersion) { w.Pack(v.data(), v.size()); }

inline void Get(TMessageReader& r, bool& v, TEngineVersion) { v = r.UnpackBoolean(); }
inline void Get(TMessageReader& r, std::uint8_t& v, TEngineVersion) { v = r.UnpackByte(); }
inline void Get(TMessageReader& r, std::uint16_t& v, TEngineVersion) { v = r.UnpackWord(); }
inline void Get(TMessageReader& r, std::int32_t& v, TEngineVersion) { v = r.UnpackInt32(); }
inline void Get(TMessageReader& r, std::int64_t& v, TEngineVersion) { v = r.UnpackInt64(); }
inline void Get(TMessageReader& r, double& v, TEngineVersion) { v = r.UnpackDouble(); }
inline void Get(TMessageReader& r, std::string& v, TEngineVersion) { r.UnpackString(v); }
inline void Get(TMessageReader& r, TWireBytes& v, TEngineVersion) {
  const auto bytes = r.UnpackRaw();
  v.assign(bytes.begin(), bytes.end());
}

template <TDescribedMessage T>
void Put(TMessageWriter& w, const T& v, TEngineVersion peer);
template <TDescribedMessage T>
void Get(TMessageReader& r, T& v, TEngineVersion peer);
template <TSelfCodedItem T>
void Put(TMessageWriter& w, const T& v, TEngineVersion) {
  v.WireEncode(w);
}
template <TSelfCodedItem T>
void Get(TMessageReader& r, T& v, TEngineVersion) {
  v.WireDecode(r);
}
template <TVersionedItem T>
void Put(TMessageWriter& w, const T& v, TEngineVersion peer) {
  v.WireEncode(w, peer);
}
template <TVersionedItem T>
void Get(TMessageReader& r, T& v, TEngineVersion peer) {
  v.WireDecode(r, peer);
}
template <typename T>
void Put(TMessageWriter& w, const std::optional<T>& v, TEngineVersion peer);
template <typename T>
void Get(TMessageReader& r, std::optional<T>& v, TEngineVersion peer);
template <typename T>
void Put(TMessageWriter& w, const TToEnd<T>& v, TEngineVersion peer);
template <typename T>
void Get(TMessageReader& r, TToEnd<T>& v, TEngineVersion peer);
template <typename T, std::int32_t Limit>
void Put(TMessageWriter& w, const TCounted<T, Limit>& v, TEngineVersion peer);
template <typename T, std::int32_t Limit>
void Get(TMessageReader& r, TCounted<T, Limit>& v, TEngineVersion peer);
template <typename T, TEngineVersion Version>
void Put(TMessageWriter& w, const TSince<T, Version>& v, TEngineVersion peer);
template <typename T, TEngineVersion Version>
void Get(TMessageReader& r, TSince<T, Version>& v, TEngineVersion peer);
template <typename T, TEngineVersion Version>
void Put(TMessageWriter& w, const TUntil<T, Version>& v, TEngineVersion peer);
template <typename T, TEngineVersion Version>
void Get(TMessageReader& r, TUntil<T, Version>& v, TEngineVersion peer);

template <TDescribedMessage T>
void Put(TMessageWriter& w, const T& v, TEngineVersion peer) {
  std::apply([&](auto... member) { (Put(w, v.*member, peer), ...); }, T::kFields);
}
template <TDescribedMessage T>
void Get(TMessageReader& r, T& v, TEngineVersion peer) {
  std::apply([&](auto... member) { (Get(r, v.*member, peer), ...); }, T::kFields);
}

template <typename T>
void Put(TMessageWriter& w, const std::optional<T>& v, TEngineVersion peer) {
  if (v) Put(w, *v, peer);
}
template <typename T>
void Get(TMessageReader& r, std::optional<T>& v, TEngineVersion peer) {
  if (r.RemainingReplySize() == 0) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  Get(r, *v, peer);
}

template <typename T>
void Put(TMessageWriter& w, const TToEnd<T>& v, TEngineVersion peer) {
  for (const T& item : v.Items) Put(w, item, peer);
}
// The storage of earlier items is reused, so that a reply read again and
// again into one value allocates only when it grows.
template <typename T>
void Get(TMessageReader& r, TToEnd<T>& v, TEngineVersion peer) {
  std::size_t count = 0;
  while (r.RemainingReplySize() > 0) {
    if (count == v.Items.size()) v.Items.emplace_back();
    Get(r, v.Items[count++], peer);
  }
  v.Items.resize(count);
}

template <typename T, std::int32_t Limit>
void Put(TMessageWriter& w, const TCounted<T, Limit>& v, TEngineVersion peer) {
  w.PackInt32(static_cast<std::int32_t>(v.Items.size()));
  for (const T& item : v.Items) Put(w, item, peer);
}
template <typename T, std::int32_t Limit>
void Get(TMessageReader& r, TCounted<T, Limit>& v, TEngineVersion peer) {
  const std::int32_t count = r.UnpackInt32();
  if (count < 0 || count > Limit) RaiseFramingError("item count out of range");
  v.Items.resize(static_cast<std::size_t>(count));
  for (T& item : v.Items) Get(r, item, peer);
}

template <typename T, TEngineVersion Version>
void Put(TMessageWriter& w, const TSince<T, Version>& v, TEngineVersion peer) {
  if (peer >= Version) Put(w, v.Value, peer);
}
template <typename T, TEngineVersion Version>
void Get(TMessageReader& r, TSince<T, Version>& v, TEngineVersion peer) {
  if (peer >= Version) {
    Get(r, v.Value, peer);
  } else {
    v.Value = T{};
  }
}
template <typename T, TEngineVersion Version>
void Put(TMessageWriter& w, const TUntil<T, Version>& v, TEngineVersion peer) {
  if (peer < Version) Put(w, v.Value, peer);
}
template <typename T, TEngineVersion Version>
void Get(TMessageReader& r, TUntil<T, Version>& v, TEngineVersion peer) {
  if (peer < Version) {
    Get(r, v.Value, peer);
  } else {
    v.Value = T{};
  }
}

}  // namespace wire_fields

// Appends the items of `message` to the message being built for a peer of
// version `peer`.
template <typename T>
void PackMessage(TMessageWriter& writer, const T& message, TEngineVersion peer = kWireEngineVersion) {
  wire_fields::Put(writer, message, peer);
}

// Reads the items of a `T` a peer of version `peer` sent into `message`
// (reusing its storage).
template <typename T>
void UnpackMessage(TMessageReader& reader, T& message, TEngineVersion peer = kWireEngineVersion) {
  wire_fields::Get(reader, message, peer);
}

template <typename T>
T UnpackMessage(TMessageReader& reader, TEngineVersion peer = kWireEngineVersion) {
  T message{};
  wire_fields::Get(reader, message, peer);
  return message;
}

// Raises the framing error unless `bytes` holds exactly `size` bytes.
inline void CheckItemSize(const TWireBytes& bytes, std::size_t size, std::string_view what) {
  if (bytes.size() != size) RaiseFramingError(what);
}

}  // namespace vedrix
