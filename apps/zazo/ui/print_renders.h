// Renders of the print page, the mail dialog and the report designer for
// the program that draws every window to a picture (see page_renders.h for
// the sink). The data root should hold the sample reports
// (reports::InstallSampleReports) so that the list and the designer show
// them. Names: "zazo_print_page", "zazo_mail_dialog",
// "zazo_report_designer" (the last only when a report is listed).
#pragma once

#include "apps/zazo/ui/page_renders.h"

namespace zazo::ui {

void RenderPrintWindows(TUiContext& context, const TRenderSink& sink);

}  // namespace zazo::ui
