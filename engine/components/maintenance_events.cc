/*
 * Connects a cursor's plain callbacks to the std::function handlers of a TMaintenanceEvents for as
 * long as a TCursorEventScope lives. The constructor hands the cursor the address of the events as
 * client data, and each bridge casts it back and calls the matching handler.
 */
#include "engine/components/maintenance_events.h"

#include "engine/cursor/data_cursor.h"

namespace vedrix {

namespace {

const TMaintenanceEvents& EventsOf(void* client_data) {
  return *static_cast<const TMaintenanceEvents*>(client_data);
}

void ProgressBridge(void* client_data, std::uint16_t percent_done) {
  EventsOf(client_data).OnProgress(percent_done);
}

void SteppedProgressBridge(void* client_data, const std::string& step, std::uint16_t percent_done) {
  EventsOf(client_data).OnSteppedProgress(step, percent_done);
}

void LogBridge(void* client_data, const std::string& text) { EventsOf(client_data).OnLog(text); }

void DataLostBridge(void* client_data, std::uint8_t cause, const std::string& context_info, bool& go_on,
                    bool& stop_asking) {
  // A cause the engine may add later reads as unknown.
  const auto known = cause <= dlFieldConversion ? static_cast<TDataLossCause>(cause) : dlUnknown;
  EventsOf(client_data).OnDataLost(known, context_info, go_on, stop_asking);
}

}  // namespace

// An unassigned handler gets no callback, so the bridges call theirs without a test; a handler
// must not be emptied while the scope is open.
TCursorEventScope::TCursorEventScope(TCursorInterface& cursor, const TMaintenanceEvents& events)
    : cursor_(&cursor), events_(&events) {
  // The const_cast only fits the void* client data; EventsOf reads it as const again.
  void* client = const_cast<TMaintenanceEvents*>(&events);
  if (events.OnProgress) cursor.SetProgressCallback(client, &ProgressBridge);
  if (events.OnSteppedProgress) cursor.SetSteppedProgressCallback(client, &SteppedProgressBridge);
  if (events.OnLog) cursor.SetLogCallback(client, &LogBridge);
  if (events.OnDataLost) cursor.SetDataLostCallback(client, &DataLostBridge);
}

TCursorEventScope::~TCursorEventScope() {
  cursor_->SetProgressCallback(nullptr, nullptr);
  cursor_->SetSteppedProgressCallback(nullptr, nullptr);
  cursor_->SetLogCallback(nullptr, nullptr);
  cursor_->SetDataLostCallback(nullptr, nullptr);
}

}  // namespace vedrix
