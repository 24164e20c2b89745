// A list of names as many requests and replies carry it: an Int32 count,
// then that many strings. The reader refuses (framing error) a count below
// 0, above `Limit` or above what the rest of the message can hold (each
// name is at least its length item) before it allocates anything.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/server/wire/wire_format.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {

template <std::int32_t Limit = std::numeric_limits<std::int32_t>::max()>
struct TNameList {
  std::vector<std::string> Items;
  bool operator==(const TNameList&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    writer.PackInt32(static_cast<std::int32_t>(Items.size()));
    for (const std::string& name : Items) writer.PackString(name);
  }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t count = reader.UnpackInt32();
    if (count < 0 || count > Limit || static_cast<std::size_t>(count) > reader.RemainingReplySize() / 4) {
      RaiseFramingError("name count");
    }
    Items.resize(static_cast<std::size_t>(count));
    for (std::string& name : Items) reader.UnpackString(name);
  }
};

}  // namespace vedrix
