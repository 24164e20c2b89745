// The rule of the main window's navigators (the day table's, the
// employees' and the models'): while their dataset edits or inserts they
// show post and cancel and hide refresh, otherwise refresh without post and
// cancel; a click on cancel hides the cancel button at once. First, prior,
// next and last stay as they are. The rule follows the navigator's data
// source and belongs to the navigator.
#pragma once

#include "apps/common/navigator.h"

namespace zazo::ui {

// Applies the rule to `navigator` from now on (it keeps the object) and hides
// its insert, delete and edit buttons. Takes over the navigator's OnClick;
// `on_click`, when given, runs after it.
void ApplyNavigatorRule(vedrix::qt::TDBNavigator* navigator,
                        std::function<void(vedrix::qt::TNavigateBtn)> on_click = nullptr);

}  // namespace zazo::ui
