// Renders of the employees, models and options pages, the shown-employee
// header, the pick-list editor, the password change and the start-up
// dialogs, for the program that draws every window to a picture. Each is
// built on the context it is given, shown at a fixed size and handed to the
// sink with its name; the sink grabs it while it is shown.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

using TRenderSink = std::function<void(QWidget& widget, const QString& name)>;

// `context` on a started year, its employee table on the employee to show
// (as after a login; Defs().User.UserIsAdmin as the render wants). Names:
// "zazo_employees_page", "zazo_models_page", "zazo_options_page",
// "zazo_employee_header", "zazo_employee_switch", "zazo_pick_list_dialog",
// "zazo_password_dialog".
void RenderUiPages(TUiContext& context, const TRenderSink& sink);

// Runs start-up on program folder `dir_home` (which holds no system table
// and no zazo.ini naming one), answering by script, and renders the
// dialogs it asked as the start-up prompt shows them:
// "zazo_startup_no_system_table" and "zazo_startup_find_system_table" (the
// file dialog). No other data module may exist meanwhile.
void RenderStartupDialogs(TDefs& defs, const IClock& clock, const std::string& dir_home, const std::string& dir_temp,
                          const TRenderSink& sink);

}  // namespace zazo::ui
