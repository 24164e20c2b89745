/*
 * Asks the launcher first and shows a message only on refusal; label and reason are converted from
 * UTF-8, the target from Windows-1252, before they meet in one text.
 */
#include "apps/zazo/service/open_or_tell.h"

#include "apps/common/qt_text.h"

namespace zazo::service {

bool OpenOrTell(ILauncher& launcher, vedrix::qt::IPrompt& prompt, std::string_view what, const std::string& target) {
  if (launcher.Open(target)) return true;
  prompt.Message(vedrix::qt::TMessageKind::mkError,
                 QStringLiteral("%1 \"%2\" konnte nicht geöffnet werden. %3")
                     .arg(vedrix::qt::Utf8(what), vedrix::qt::FromAnsi(target), vedrix::qt::Utf8(SNoDesktop)));
  return false;
}

}  // namespace zazo::service
