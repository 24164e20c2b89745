#include "apps/zazo/ui/page_tools.h"

#include "apps/common/qt_text.h"
#include "platform/exceptions.h"

namespace zazo::ui {

void ShowError(vedrix::qt::IPrompt& prompt, const std::exception& error) {
  prompt.Message(vedrix::qt::TMessageKind::mkError, vedrix::qt::FromAnsi(error.what()));
}

bool RunCommand(vedrix::qt::IPrompt& prompt, const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (const vedrix::EAbort&) {
  } catch (const std::exception& error) {
    ShowError(prompt, error);
  }
  return false;
}

}  // namespace zazo::ui
