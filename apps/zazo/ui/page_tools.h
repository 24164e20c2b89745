// What the pages share: the navigators' rule for their post, cancel and
// refresh buttons, and the way a command runs (a refusal that was already
// explained ends it silently, any other failure is shown).
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "apps/common/navigator.h"
#include "apps/common/prompt.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_module.h"

namespace zazo::ui {

// The navigators' rule: while their dataset edits or inserts they show post
// and cancel and hide refresh, otherwise refresh without post and cancel (a
// click on cancel ends the edit, which hides it at once). First, prior, next
// and last stay. Takes the source's OnStateChange.
void ApplyNavigatorRule(vedrix::qt::TDBNavigator& navigator, vedrix::TDataSource& source);

// Shows `error` as an error message through `prompt`.
void ShowError(vedrix::qt::IPrompt& prompt, const std::exception& error);

// Runs `command`; a silent abort ends it, any other exception is shown as
// an error message through `prompt`. True when the command ran through.
bool RunCommand(vedrix::qt::IPrompt& prompt, const std::function<void()>& command);

// UTF-8 text as Qt text.
using vedrix::qt::Utf8;

}  // namespace zazo::ui
