// The process-wide handle table behind TSafeObject: handle -> (object, type,
// owner) under one mutex. Handles come from a counter that skips 0 and any
// value still in use, so a freed handle stays invalid for 2^32 - 1 further
// registrations.
#include "engine/lib/safe_object.h"

#include <mutex>
#include <unordered_map>

namespace vedrix {
namespace {

struct THandleEntry {
  TSafeObject* object;
  THandleType type;
  THandle owner;
};

class THandleTable {
 public:
  THandle Register(TSafeObject* object, THandleType type, THandle owner) {
    std::lock_guard lock(mutex_);
    THandle handle;
    do {
      handle = ++last_handle_;
    } while (handle == kNoHandle || entries_.contains(handle));
    entries_.emplace(handle, THandleEntry{object, type, owner});
    return handle;
  }

  void Unregister(THandle handle) {
    std::lock_guard lock(mutex_);
    entries_.erase(handle);
  }

  TSafeObject* Find(THandle handle, THandleType type, const THandle* owner) {
    if (handle == kNoHandle) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.type != type) return nullptr;
    if (owner != nullptr && it->second.owner != *owner) return nullptr;
    return it->second.object;
  }

 private:
  std::mutex mutex_;
  THandle last_handle_ = kNoHandle;
  std::unordered_map<THandle, THandleEntry> entries_;
};

// Never destroyed, so objects that outlive static destruction can still
// unregister.
THandleTable& Table() {
  static auto* table = new THandleTable;
  return *table;
}

}  // namespace

TSafeObject::TSafeObject(THandleType type, THandle owner) : type_(type), owner_(owner) {
  handle_ = Table().Register(this, type, owner);
}

TSafeObject::~TSafeObject() { Table().Unregister(handle_); }

bool TSafeObject::IsObject(THandle handle, THandleType type) {
  return Table().Find(handle, type, nullptr) != nullptr;
}

bool TSafeObject::IsObject(THandle handle, THandleType type, THandle owner) {
  return Table().Find(handle, type, &owner) != nullptr;
}

TSafeObject* TSafeObject::FindObject(THandle handle, THandleType type) {
  return Table().Find(handle, type, nullptr);
}

TSafeObject* TSafeObject::FindObject(THandle handle, THandleType type, THandle owner) {
  return Table().Find(handle, type, &owner);
}

}  // namespace vedrix
