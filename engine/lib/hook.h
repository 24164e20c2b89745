// THook: a hook a host installs, a plain procedure with the client data it
// is handed back on every call; and the hook signatures that several
// objects share (the engine, a directory and a cursor all report log lines,
// a directory and a cursor stepped progress).
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

template <typename Callback>
struct THook {
  void* ClientData = nullptr;
  Callback Procedure = nullptr;
};

// A step text with the percentage done (backup, restore, verify, repair).
using TSteppedProgressCallback = void (*)(void* ClientData, const std::string& StepText,
                                          std::uint16_t PercentDone);
// One log line.
using TLogCallback = void (*)(void* ClientData, const std::string& Text);

}  // namespace vedrix
