// The master password: entering it as password logs the current employee in
// with administrator rights. Only its scrambled form is kept in the program.
#pragma once

#include <string>

namespace zazo::ui {

// The 12-character master password (UTF-8), unscrambled on each call.
std::string MasterPassword();

}  // namespace zazo::ui
