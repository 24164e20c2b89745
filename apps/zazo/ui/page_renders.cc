/*
 * Builds windows with sample or real data, shows them and hands each to the sink while it is
 * visible. RenderUiPages works on a running context; RenderStartupDialogs first runs the start-up
 * with scripted answers and then rebuilds the dialogs from the recorded questions. The windows are
 * locals of their blocks, so the sink must finish with a widget before it returns.
 */
#include "apps/zazo/ui/page_renders.h"

#include <QFileDialog>
#include <QLineEdit>

#include "apps/common/scripted_prompt.h"
#include "apps/common/task_dialog.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/models_page.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/pick_list_dialog.h"
#include "apps/zazo/ui/startup_dialogs.h"

namespace zazo::ui {

namespace {

// PageEnter fills the page before the sink sees it. PageLeave runs as in the program, so rendering
// the options page also writes its settings row; its result is not used here.
template <typename Page>
void RenderPage(TUiContext& context, const TRenderSink& sink, const QString& name) {
  Page page(context);
  page.resize(900, 600);
  page.show();
  page.PageEnter();
  sink(page, name);
  page.PageLeave();
}

}  // namespace

void RenderUiPages(TUiContext& context, const TRenderSink& sink) {
  RenderPage<TEmployeesPage>(context, sink, QStringLiteral("zazo_employees_page"));
  RenderPage<TModelsPage>(context, sink, QStringLiteral("zazo_models_page"));
  RenderPage<TOptionsPage>(context, sink, QStringLiteral("zazo_options_page"));
  {
    TEmployeeHeader header(context);
    header.resize(220, 260);
    header.SetLoggedIn(true);
    header.show();
    sink(header, QStringLiteral("zazo_employee_header"));
    // Without an administrator logged in, this second picture is left out.
    if (context.dm.Defs().User.UserIsAdmin) {
      header.OpenSwitch();
      sink(header, QStringLiteral("zazo_employee_switch"));
    }
  }
  {
    TPickListDialog dialog(context.prompt);
    dialog.SetListFile(PickListFile(context.dm.Defs().App, "Abteilung"));
    dialog.SetListCaption(QStringLiteral("Abteilungen"));
    dialog.show();
    // Sample entries appear only when the list file yields none, and nothing here saves them.
    if (dialog.List()->count() == 0) {
      dialog.List()->addItems({QStringLiteral("Einkauf"), QStringLiteral("Lager"), QStringLiteral("Verwaltung")});
      dialog.List()->setCurrentRow(0);
    }
    sink(dialog, QStringLiteral("zazo_pick_list_dialog"));
  }
  {
    TPasswordDialog dialog(context.prompt, context.dm.Defs().App.MinPassLength, PasswordFieldSize(context.dm));
    dialog.show();
    // OK is never pressed, so these texts are not checked.
    dialog.OldEdit()->setText(QStringLiteral("geheim"));
    dialog.NewEdit()->setText(QStringLiteral("neu"));
    sink(dialog, QStringLiteral("zazo_password_dialog"));
  }
}

void RenderStartupDialogs(TDefs& defs, const IClock& clock, const std::string& dir_home, const std::string& dir_temp,
                          const TRenderSink& sink) {
  vedrix::qt::TScriptedPrompt prompt;
  // The answers are queued before StartProgram runs, since it asks while running.
  prompt.AnswerTaskDialog(100);
  prompt.AnswerOpenFiles({});
  prompt.AnswerTaskDialog(101);
  {
    // The block ends the data module before any dialog is drawn; the prompt it refers to is
    // declared outside and outlives it.
    Tdm dm(defs, prompt, clock);
    StartProgram(dm, {dir_home, dir_temp});
  }
  // Only the first task dialog is drawn, and none if start-up asked none; the loop below treats
  // the file dialog alike.
  for (const vedrix::qt::TAskedPrompt& asked : prompt.Asked()) {
    if (asked.Kind == vedrix::qt::TPromptKind::pkTaskDialog) {
      vedrix::qt::TTaskDialog dialog(asked.TaskDialog);
      dialog.show();
      sink(dialog, QStringLiteral("zazo_startup_no_system_table"));
      break;
    }
  }
  for (const vedrix::qt::TAskedPrompt& asked : prompt.Asked()) {
    if (asked.Kind == vedrix::qt::TPromptKind::pkOpenFiles) {
      std::unique_ptr<QFileDialog> dialog = MakeStartupFileDialog(asked.File);
      dialog->show();
      sink(*dialog, QStringLiteral("zazo_startup_find_system_table"));
      break;
    }
  }
}

}  // namespace zazo::ui
