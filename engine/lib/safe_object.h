// TSafeObject: the base of the engine's handle objects (sessions, database
// directories, cursors, statements, BLOB buffers). Every live object is
// registered in one process-wide table under a 32-bit handle with its type
// and owning session; code that receives a handle from outside (above all
// the database server answering a request) looks it up instead of trusting a
// pointer. A handle of a destroyed object, of another type or of another
// session is simply not found; handles are not reused while the 32-bit
// counter has not wrapped, and never while their object lives.
// Lookups and registration are thread-safe. The table does not keep an
// object alive: the owner must not destroy it while someone still uses the
// pointer a lookup returned.
#pragma once

#include <cstdint>

namespace vedrix {

using THandle = std::uint32_t;
inline constexpr THandle kNoHandle = 0;

// What a handle designates. Values are never stored or sent.
enum class THandleType : std::uint8_t {
  Session = 1,  // a server's record of one client session
  Directory,
  Cursor,
  Statement,
  BlobBuffer,
};

class TSafeObject {
 public:
  // Registers the object under a new handle. `owner` identifies the session
  // the object belongs to (a session's handle or another 32-bit session ID
  // of the creator's choosing); kNoHandle for none, as for a session itself.
  explicit TSafeObject(THandleType type, THandle owner = kNoHandle);
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  THandle Handle() const { return handle_; }
  THandleType HandleType() const { return type_; }
  THandle Owner() const { return owner_; }

  // True when `handle` designates a live object of `type`. Never raises.
  static bool IsObject(THandle handle, THandleType type);
  // The same, and the object belongs to session `owner`.
  static bool IsObject(THandle handle, THandleType type, THandle owner);

  // The live object of `type` under `handle`, else null.
  static TSafeObject* FindObject(THandle handle, THandleType type);
  static TSafeObject* FindObject(THandle handle, THandleType type, THandle owner);

  // Typed lookups for classes that declare `static constexpr THandleType
  // kHandleType` and pass it to this constructor.
  template <class T>
  static T* Find(THandle handle) {
    return static_cast<T*>(FindObject(handle, T::kHandleType));
  }
  template <class T>
  static T* Find(THandle handle, THandle owner) {
    return static_cast<T*>(FindObject(handle, T::kHandleType, owner));
  }

 private:
  const THandleType type_;
  const THandle owner_;
  THandle handle_ = kNoHandle;
};

}  // namespace vedrix
