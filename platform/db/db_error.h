// Raising the dataset framework's database error with a message text of
// db_messages.h whose "%s" placeholders are filled in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/exceptions.h"

namespace vedrix {

// `text` with each "%s" replaced by the next of `args` (missing ones by
// nothing, extra ones ignored).
std::string FormatDbMessage(std::string_view text, std::initializer_list<std::string_view> args = {});

// A required field was left empty at post; the message is the framework's
// ("Feld '<label>' muss einen Wert haben"), the field's name travels with
// it for handlers that explain it in words of their own.
class EFieldRequired : public EDatabaseError {
 public:
  EFieldRequired(std::string field_name, const std::string& message)
      : EDatabaseError(message), field_name_(std::move(field_name)) {}
  const std::string& FieldName() const { return field_name_; }

 private:
  std::string field_name_;
};

[[noreturn]] void DatabaseError(std::string_view text, std::initializer_list<std::string_view> args = {});

}  // namespace vedrix
