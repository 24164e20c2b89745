// The rule every day row of the shown day table passes before it is
// stored: a refused check is shown as a task dialog and the post ends
// silently, the row staying in edit with what was entered; otherwise the
// row gets its target, actual and balance hours and its credit factor.
#pragma once

#include "apps/zazo/data/data_module.h"

namespace zazo {

// Attaches the rule as tblCurr's before-post handler.
void AttachDayRecordRule(Tdm& dm);

}  // namespace zazo
