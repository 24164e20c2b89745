// What the table maintenance, exchange and index handlers share: the
// structures on the wire (table_messages.h), the reports a long operation
// sends to the client while its request stays open, and the confinement of
// exchange files.
//
// Reports. A cursor's progress, stepped progress and log hooks become the
// server-to-client callbacks 2, 4 and 5 (sent, not waited for); its
// data-lost hook becomes callback 6, which waits for the client's Continue
// and StopAsking (no answer: stop). The guard installs only what the client
// asked for and removes every hook again when the request ends.
//
// Thread-compatible: a request's reports run on the thread serving it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/cursor/table_definitions.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/handler_context.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"
#include "platform/string_utils.h"

namespace vedrix {


// ---- reports of a long operation

class TClientReports {
 public:
  struct TWanted {
    bool Progress = false;
    bool SteppedProgress = false;
    bool Log = false;
    bool DataLost = false;
  };
  // Installs the wanted hooks on `cursor` (every other report hook is
  // cleared) with the request's connection as their client data.
  TClientReports(THandlerContext& context, TCursorInterface& cursor, TWanted wanted);
  ~TClientReports();
  TClientReports(const TClientReports&) = delete;
  TClientReports& operator=(const TClientReports&) = delete;

 private:
  TCursorInterface& cursor_;
};

// ---- names

// Raises 11288 unless `name` (relative to the folder of `directory`, or
// absolute) is a file name inside that folder that names none of the
// engine's table files (data, index or BLOB extension) or its lock file;
// returns the full name to open.
std::string ConfineExchangeFile(const THandlerContext& context, const TDataDirectory& directory,
                                const std::string& name);

}  // namespace vedrix
