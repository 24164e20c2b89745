// The callbacks of the engine's long table operations (optimise, copy,
// alter, index builds, verify and repair, upgrade, import and export,
// streams) as component events. A component fills a TMaintenanceEvents
// with the handlers it has, opens a TCursorEventScope on the cursor for the
// one engine call, and passes the scope's Send flags to it: the engine is
// asked only for what a handler listens to, and the callbacks are removed
// again when the scope ends, also when the operation raised.
//
// Texts arrive as the engine's Windows-1252 bytes. Every bridge answers the
// engine "go on"; only a data-lost handler can stop an operation (Continue
// false) or stop further questions (StopAsking). A handler's exception
// passes into the engine operation, which fails with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/cursor/table_alter.h"  // TDataLossCause

namespace vedrix {

class TCursorInterface;

struct TMaintenanceEvents {
  using TProgressEvent = std::function<void(std::uint16_t PercentDone)>;
  using TSteppedProgressEvent = std::function<void(const std::string& Step, std::uint16_t PercentDone)>;
  using TLogEvent = std::function<void(const std::string& LogMessage)>;
  using TDataLostEvent = std::function<void(TDataLossCause Cause, const std::string& ContextInfo,
                                            bool& Continue, bool& StopAsking)>;
  TProgressEvent OnProgress;
  TSteppedProgressEvent OnSteppedProgress;
  TLogEvent OnLog;
  TDataLostEvent OnDataLost;
};

class TCursorEventScope {
 public:
  // Installs a callback on `cursor` for each assigned handler of `events`,
  // which must outlive the scope.
  TCursorEventScope(TCursorInterface& cursor, const TMaintenanceEvents& events);
  // Removes all four callbacks.
  ~TCursorEventScope();
  TCursorEventScope(const TCursorEventScope&) = delete;
  TCursorEventScope& operator=(const TCursorEventScope&) = delete;

  bool SendProgress() const { return bool(events_->OnProgress) || bool(events_->OnSteppedProgress); }
  bool SendLog() const { return bool(events_->OnLog); }
  bool SendDataLost() const { return bool(events_->OnDataLost); }

 private:
  TCursorInterface* cursor_;
  const TMaintenanceEvents* events_;
};

}  // namespace vedrix
