// The reports of long table operations and the confinement of exchange
// files.
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/table_handler_support.h"

#include <array>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/wire_format.h"
#include "engine/sql/file_confinement.h"
#include "platform/ansi_text.h"

namespace vedrix {

// Connects a cursor's report hooks to the request's connection for the life of a guard object, and
// turns an exchange file name into a full path or an error. The guard holds only a reference, so
// the cursor must outlive it. ConfineExchangeFile confines the name first and then tests the
// resulting path against the engine's own files.
TClientReports::TClientReports(THandlerContext& context, TCursorInterface& cursor, TWanted wanted) : cursor_(cursor) {
  void* data = &context.Connection();
  cursor_.SetProgressCallback(wanted.Progress ? data : nullptr, wanted.Progress ? ProgressToClient : nullptr);
  cursor_.SetSteppedProgressCallback(wanted.SteppedProgress ? data : nullptr,
                                     wanted.SteppedProgress ? SteppedProgressToClient : nullptr);
  cursor_.SetLogCallback(wanted.Log ? data : nullptr, wanted.Log ? LogToClient : nullptr);
  cursor_.SetDataLostCallback(wanted.DataLost ? data : nullptr, wanted.DataLost ? DataLostToClient : nullptr);
}

TClientReports::~TClientReports() {
  cursor_.SetProgressCallback(nullptr, nullptr);
  cursor_.SetSteppedProgressCallback(nullptr, nullptr);
  cursor_.SetLogCallback(nullptr, nullptr);
  cursor_.SetDataLostCallback(nullptr, nullptr);
}

std::string ConfineExchangeFile(const THandlerContext& context, const TDataDirectory& directory,
                                const std::string& name) {
  // RaiseError does not return, so the code after a refuse() call runs only for a name that
  // passed.
  const auto refuse = [&] {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                               {.UserName = context.UserName(), .DatabaseName = directory.Name(), .TableName = name});
  };
  // An in-memory database has no folder a file could live in.
  if (directory.InMemory() || directory.Directory().empty()) refuse();
  const TConfinedFile confined = ConfineFileToFolder(directory.Directory(), name, true);
  if (confined.Path.empty()) refuse();
  const TEngineSettings& engine = directory.Settings();
  const std::string upper = AnsiUpperText(confined.Path);
  // An empty tail matches nothing; otherwise an unset extension would refuse every file. The
  // length test must precede the unsigned subtraction: "/DB/ORDERS.DAT" (14) with ".DAT" (4) is
  // compared from position 10.
  const auto ends_with = [&](const std::string& tail) {
    const std::string upper_tail = AnsiUpperText(tail);
    return !upper_tail.empty() && upper.size() >= upper_tail.size() &&
           upper.compare(upper.size() - upper_tail.size(), upper_tail.size(), upper_tail) == 0;
  };
  // The slash ties the lock file test to a whole file name, so a longer name with the same ending
  // passes.
  if (ends_with(engine.DataExtension) || ends_with(engine.IndexExtension) || ends_with(engine.BlobExtension) ||
      ends_with("/" + engine.LockFileName)) {
    refuse();
  }
  return confined.Path;
}

}  // namespace vedrix
