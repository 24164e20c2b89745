// Hands a file, folder or address to the desktop and, when the desktop
// refuses, tells the user which one could not be opened and why.
#pragma once

#include <string>
#include <string_view>

#include "apps/common/prompt.h"
#include "apps/zazo/service/launcher.h"

namespace zazo::service {

// Opens `target` through `launcher`; when that fails, shows the error
// "<what> "<target>" konnte nicht geöffnet werden." with the reason
// (SNoDesktop) and answers false. `what` names the thing with its article
// ("Der Ordner", "Das Programm-Handbuch"); `target` is Windows-1252.
bool OpenOrTell(ILauncher& launcher, vedrix::qt::IPrompt& prompt, std::string_view what, const std::string& target);

}  // namespace zazo::service
