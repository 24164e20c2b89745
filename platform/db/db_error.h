// Raising the dataset framework's database error with a message text of
// db_messages.h whose "%s" placeholders are filled in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace vedrix {

// `text` with each "%s" replaced by the next of `args` (missing ones by
// nothing, extra ones ignored).
std::string FormatDbMessage(std::string_view text, std::initializer_list<std::string_view> args = {});

[[noreturn]] void DatabaseError(std::string_view text, std::initializer_list<std::string_view> args = {});

}  // namespace vedrix
