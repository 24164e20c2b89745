#include "apps/zazo/ui/page_tools.h"

#include "apps/common/qt_text.h"
#include "platform/exceptions.h"

namespace zazo::ui {

using vedrix::qt::TNavigateBtn;

namespace {

void ShowButtons(vedrix::qt::TDBNavigator& navigator, vedrix::TDataSource& source) {
  const vedrix::TDataSetState state = source.State();
  const bool editing = state == vedrix::TDataSetState::dsEdit || state == vedrix::TDataSetState::dsInsert;
  navigator.SetButtonVisible(TNavigateBtn::nbPost, editing);
  navigator.SetButtonVisible(TNavigateBtn::nbCancel, editing);
  navigator.SetButtonVisible(TNavigateBtn::nbRefresh, !editing);
}

}  // namespace

void ApplyNavigatorRule(vedrix::qt::TDBNavigator& navigator, vedrix::TDataSource& source) {
  for (TNavigateBtn button : {TNavigateBtn::nbInsert, TNavigateBtn::nbDelete, TNavigateBtn::nbEdit}) {
    navigator.SetButtonVisible(button, false);
  }
  source.OnStateChange = [&navigator](vedrix::TDataSource& s) { ShowButtons(navigator, s); };
  ShowButtons(navigator, source);
}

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
