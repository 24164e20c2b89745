// Renders of the service windows (backup dialog, console with its
// reference window and field chooser, about box) for the program that draws
// every window to a picture: each is built on the context, shown at its
// size and handed to the sink with its name while it is shown.
#pragma once

#include "apps/zazo/ui/page_renders.h"

namespace zazo::ui {

// `context` on a started year with employees. Names: "zazo_backup_dialog",
// "zazo_backup_dialog_restore", "zazo_console", "zazo_console_grid",
// "zazo_console_reference", "zazo_visible_fields", "zazo_about_box". The
// about box asks for no version page.
void RenderServiceWindows(TUiContext& context, const TRenderSink& sink);

}  // namespace zazo::ui
