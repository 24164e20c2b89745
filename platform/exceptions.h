// The exception classes that the original platform's runtime provides and the
// engine and programs raise or catch: the base exception, the database error
// of the dataset framework, the conversion error of the value converters and
// the silent abort.
#pragma once

#include <stdexcept>
#include <string>

namespace vedrix {

// Base of every exception the system raises on purpose. Message() is the
// text the user sees.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Misuse reported by the dataset framework and the component layer.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A text that is not a valid date, time, number or boolean.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed calculation (the runtime's math error).
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

// The silent abort: unwinds without a message to the user.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

}  // namespace vedrix
