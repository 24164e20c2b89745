// The program's launcher: hands a file, folder or address to the desktop
// (QDesktopServices), which opens it with the user's default program.
#pragma once

#include "apps/zazo/service/launcher.h"

namespace zazo::ui {

class TDesktopLauncher : public service::ILauncher {
 public:
  // A path (Windows-1252) or an address with a scheme.
  bool Open(const std::string& target) override;
};

}  // namespace zazo::ui
