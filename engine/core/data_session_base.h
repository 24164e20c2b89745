// TDataSessionBase: what the engine object needs of a data session. The
// engine keeps its sessions in a list and frees them on Reset; while a
// trigger or error hook runs it marks the session as running inside the
// engine. The local and the remote session derive from it.
#pragma once

namespace vedrix {

class TDataSessionBase {
 public:
  TDataSessionBase() = default;
  virtual ~TDataSessionBase() = default;
  TDataSessionBase(const TDataSessionBase&) = delete;
  TDataSessionBase& operator=(const TDataSessionBase&) = delete;

  // True while code of a trigger or error hook runs for this session: a
  // server session then works like a local client.
  virtual bool InsideEngine() const = 0;
  // Stores a changed value. Turning it on saves the session's password hook
  // and its client data, turning it off restores them; no effect when the
  // value is unchanged.
  virtual void SetInsideEngine(bool Value) = 0;
};

}  // namespace vedrix
