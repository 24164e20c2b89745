#include "engine/cursor/cursor_read_pass.h"

#include "engine/core/engine.h"

namespace vedrix {

TCursorReadPass::TCursorReadPass(std::vector<TCursorInterface*> cursors, std::int32_t rows)
    : cursors_(LocalFilesOf(cursors)),
      // The read-lock count is a live setting: a pass reads it when it starts.
      rows_per_check_(std::max<std::int32_t>(
          1, rows / std::max<std::int32_t>(1, GetDataEngine().Settings()->MaxReadLockCount))) {
  Take();
}

}  // namespace vedrix
