/*
 * Fills the placeholders of a message text and throws the result as EDatabaseError.
 */
#include "platform/db/db_error.h"

namespace vedrix {

std::string FormatDbMessage(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string result;
  auto next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % not followed by s is copied as it stands, so "%%s" gives a % and then the argument.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (next != args.end()) result.append(*next++);
      ++i;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

void DatabaseError(std::string_view text, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(FormatDbMessage(text, args));
}

}  // namespace vedrix
