// The clock zazo reads "today" and the current year from. The program uses
// the system's local date; tests set a fixed one.
#pragma once

#include "apps/zazo/rules/date_time.h"

namespace zazo {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDate Today() const = 0;
  int CurrentYear() const { return static_cast<int>(Today().year()); }
};

// The local calendar date of the machine.
class TSystemClock : public IClock {
 public:
  TDate Today() const override;
};

// A date that only changes when it is set.
class TFixedClock : public IClock {
 public:
  explicit TFixedClock(TDate today) : today_(today) {}
  void Set(TDate today) { today_ = today; }
  TDate Today() const override { return today_; }

 private:
  TDate today_;
};

// The platform's date number (days since 30 December 1899) of `date`.
double DateNumber(TDate date);
// The date of a platform date number (its fraction ignored).
TDate DateOfNumber(double value);

}  // namespace zazo
