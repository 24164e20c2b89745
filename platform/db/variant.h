// TVariant: the loosely typed value of field values (Value, OldValue,
// AsVariant), of Locate and Lookup keys and results. It holds nothing (Null)
// or one value of a small set of kinds; an array holds several values (the
// keys of a multi-field Locate, the results of a multi-field Lookup).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vedrix {

class TVariant {
 public:
  enum class TKind : std::uint8_t { vkNull, vkBoolean, vkInteger, vkFloat, vkCurrency, vkDateTime, vkString, vkBytes, vkArray };

  TVariant() = default;
  TVariant(bool value) : value_(value) {}
  TVariant(int value) : value_(static_cast<std::int64_t>(value)) {}
  TVariant(std::int64_t value) : value_(value) {}
  TVariant(double value) : value_(value) {}
  TVariant(const char* text) : value_(std::string(text)) {}
  TVariant(std::string text) : value_(std::move(text)) {}
  TVariant(std::vector<std::uint8_t> bytes) : value_(std::move(bytes)) {}
  TVariant(std::vector<TVariant> items) : value_(std::move(items)) {}

  // Currency (ten-thousandths) and date-time (the platform's TDateTime
  // double) are told apart from integers and floats by these makers.
  static TVariant Currency(std::int64_t ten_thousandths);
  static TVariant DateTime(double date_time);

  TKind Kind() const;
  bool IsNull() const { return Kind() == TKind::vkNull; }
  bool IsArray() const { return Kind() == TKind::vkArray; }

  // Exact reads; REQUIRES: Kind() is the matching kind.
  bool Boolean() const { return std::get<bool>(value_); }
  std::int64_t Integer() const { return std::get<std::int64_t>(value_); }
  double Float() const { return std::get<double>(value_); }
  std::int64_t CurrencyValue() const { return std::get<CurrencyBox>(value_).value; }
  double DateTimeValue() const { return std::get<DateTimeBox>(value_).value; }
  const std::string& String() const { return std::get<std::string>(value_); }
  const std::vector<std::uint8_t>& Bytes() const { return std::get<std::vector<std::uint8_t>>(value_); }
  const std::vector<TVariant>& Items() const { return std::get<std::vector<TVariant>>(value_); }

  // Equal kinds and equal values (arrays element by element); Null equals
  // only Null.
  friend bool operator==(const TVariant& a, const TVariant& b) { return a.value_ == b.value_; }

 private:
  struct CurrencyBox {
    std::int64_t value;
    bool operator==(const CurrencyBox&) const = default;
  };
  struct DateTimeBox {
    double value;
    bool operator==(const DateTimeBox&) const = default;
  };
  std::variant<std::monostate, bool, std::int64_t, double, CurrencyBox, DateTimeBox, std::string,
               std::vector<std::uint8_t>, std::vector<TVariant>>
      value_;
};

}  // namespace vedrix
