// The next and prior reads of clients that read record blocks in the fixed
// layout, and the stream of further blocks while their window allows
// (record_stream.h).
//
// Thread-compatible: a request's replies are packed on the thread serving
// its connection, under the session lock.
#pragma once

#include <cstdint>

#include "engine/server/server/handler_context.h"

namespace vedrix {

// Packs the block of up to `count` reads of `cursor` (forward: next, else
// prior) as the reply of the request in `context`; with a `window` above 0
// the request's further replies stream from where the block ended.
void ReadRecordStream(THandlerContext& context, TCursorServices& cursor, bool forward, std::int32_t count,
                      std::int32_t window);

}  // namespace vedrix
