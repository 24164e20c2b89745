/*
 * Stores currency and date-time numbers in box types of their own, so they never compare equal to
 * plain numbers.
 */
#include "platform/db/variant.h"

namespace vedrix {

TVariant TVariant::Currency(std::int64_t ten_thousandths) {
  TVariant v;
  v.value_ = CurrencyBox{ten_thousandths};
  return v;
}

TVariant TVariant::DateTime(double date_time) {
  TVariant v;
  v.value_ = DateTimeBox{date_time};
  return v;
}

// The cast holds only while TKind lists its kinds in the order of value_'s alternatives.
TVariant::TKind TVariant::Kind() const { return static_cast<TKind>(value_.index()); }

}  // namespace vedrix
