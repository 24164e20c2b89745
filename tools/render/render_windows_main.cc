// render_windows: renders every dialog and control of the shared Qt layer
// to PNG files in the folder given as the only argument, for people to look
// at. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

#include "apps/common/custom_controls.h"
#include "apps/common/dataset_grid.h"
#include "apps/common/dataset_model.h"
#include "apps/common/field_link.h"
#include "apps/common/navigator.h"
#include "apps/common/task_dialog.h"
#include "apps/common/widget_prompt.h"
#include "apps/common/qt_text.h"
#include "platform/db/memory_dataset.h"
#include "tools/render/render_program.h"

namespace {

using namespace vedrix;
using namespace vedrix::qt;

using vedrix::render::TRenderer;

// Draws the same request once per icon, so the pictures differ only there. The name completes the
// file name: "warning" gives task_dialog_warning.png.
void RenderTaskDialogs(TRenderer& out) {
  struct Kind {
    TTaskDialogIcon Icon;
    const char* Name;
  };
  for (Kind kind : {Kind{TTaskDialogIcon::tdiWarning, "warning"}, Kind{TTaskDialogIcon::tdiQuestion, "question"},
                    Kind{TTaskDialogIcon::tdiError, "error"}, Kind{TTaskDialogIcon::tdiInformation, "information"}}) {
    TTaskDialogRequest request;
    request.Icon = kind.Icon;
    request.Title = QStringLiteral("Jahrgangs Datenbank");
    request.Instruction = QString::fromUtf8("Die Jahrgangsdatenbank konnte nicht geöffnet werden!");
    request.Content = QString::fromUtf8("Bitte überprüfen Sie, ob die Datenbank existiert.");
    // One custom button next to two common ones puts both kinds in the picture. The dialog is
    // never executed, so the id 100 is not read back here.
    request.CustomButtons = {{100, QStringLiteral("Erneut versuchen")}};
    request.CommonButtons = cbOK | cbCancel;
    TTaskDialog dialog(request);
    out.Save(dialog, QStringLiteral("task_dialog_") + QString::fromUtf8(kind.Name));
  }
}

// Builds the dialogs directly and saves them without exec(), which would block until somebody
// answers. Each block destroys its dialog before the next one is built.
void RenderPrompts(TRenderer& out) {
  {
    TTaskDialog message(MessageRequest(TMessageKind::mkInformation,
                                       QString::fromUtf8("Es ist kein Passwort für Sie hinterlegt. Bestimmen Sie jetzt Ihr Passwort."),
                                       cbOK));
    out.Save(message, QStringLiteral("prompt_message"));
  }
  {
    TTaskDialog confirm(MessageRequest(TMessageKind::mkConfirmation,
                                       QString::fromUtf8("Tag zurücksetzen? Alle Eintragungen des Tages werden gelöscht."),
                                       cbYes | cbNo));
    out.Save(confirm, QStringLiteral("prompt_confirm"));
  }
  {
    QInputDialog input;
    input.setWindowTitle(QStringLiteral("Tag-Bezeichnung"));
    input.setLabelText(QStringLiteral("Geben Sie eine Tag-Bezeichnung an:"));
    input.setTextValue(QStringLiteral("Betriebsausflug"));
    out.Save(input, QStringLiteral("prompt_input"));
  }
  {
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setWindowTitle(QString::fromUtf8("Tabelle zur Reparatur auswählen"));
    files.setNameFilters(FileFilterList(QStringLiteral("Datenbanktabelle (*.DAT)|*.DAT")));
    // The listing shows whatever the temporary folder holds, so this picture can differ from run
    // to run.
    files.setDirectory(QDir::tempPath());
    files.resize(640, 420);
    out.Save(files, QStringLiteral("prompt_open_file"));
  }
  {
    QFileDialog folder;
    folder.setOption(QFileDialog::DontUseNativeDialog);
    folder.setFileMode(QFileDialog::Directory);
    // Qt honours ShowDirsOnly only in Directory mode, so it belongs together with the file mode
    // set above.
    folder.setOption(QFileDialog::ShowDirsOnly);
    folder.setWindowTitle(QString::fromUtf8("Ordner wählen"));
    folder.setDirectory(QDir::tempPath());
    folder.resize(640, 420);
    out.Save(folder, QStringLiteral("prompt_folder"));
  }
}

// Fills a dataset in memory and shows it in two ways in one window: the navigator and the five
// editors work through the data source, while the grid's model gets both that source and a second
// dataset, view. The datasets and the source are locals declared before the window, so they
// outlive the widgets that refer to them.
void RenderGrid(TRenderer& out) {
  using vedrix::testing::TMemoryDataSet;
  TMemoryDataSet days({{"Datum", TFieldType::ftDate},
                       {"TagName", TFieldType::ftString, 30},
                       {"Pause1", TFieldType::ftInteger},
                       {"Stunden", TFieldType::ftFloat},
                       {"Abwesend", TFieldType::ftBoolean}});
  // Indexed by d % 7, so the names repeat every seven rows: d = 1, 8, 15 get "Feiertag" and d = 4,
  // 11, 18 get "Betriebsausflug"; the other rows have an empty name.
  const char* names[] = {"", "Feiertag", "", "", "Betriebsausflug", "", ""};
  for (int d = 0; d < 60; ++d) {
    // The values follow the order of the field list above. Row d = 5 gets a pause of 30 + 2 * 15 =
    // 60, hours of 7.5 + 1 * 0.25 = 7.75 and Abwesend true. Pauses stay within 30 to 60 and hours
    // within 7.5 to 8.25, which fits the default ranges of the spin boxes below.
    days.AddRow({TVariant::DateTime(DateTimeFromQt(QDate(2024, 1, 1), QTime()) + d), std::string(names[d % 7]), 30 + (d % 3) * 15,
                 7.5 + (d % 4) * 0.25, d % 5 == 0});
  }
  // Constructed from days after the rows are added and before either is opened; each is then
  // opened separately.
  TMemoryDataSet view(days);
  days.Open();
  view.Open();
  days.MoveBy(3);
  TDataSource source(&days);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Zeiten"));
  auto* layout = new QVBoxLayout(&window);
  auto* navigator = new TDBNavigator(&window);
  navigator->SetDataSource(&source);
  layout->addWidget(navigator);
  auto* grid = new TDBGrid(&window);
  // The grid is the model's parent and the window is the grid's, so destroying the window frees
  // both.
  auto* model = new TDataSetTableModel(source, view, {}, grid);
  grid->SetDataSetModel(model);
  // The stretch factor of 1 gives the grid the height that the navigator and the form leave over.
  layout->addWidget(grid, 1);
  auto* form = new QFormLayout;
  auto* date = new QDateEdit(&window);
  auto* name = new QLineEdit(&window);
  auto* pause = new QSpinBox(&window);
  auto* hours = new QDoubleSpinBox(&window);
  auto* absent = new QCheckBox(QString::fromUtf8("Abwesend gilt als Arbeit"), &window);
  form->addRow(QStringLiteral("Datum"), date);
  form->addRow(QStringLiteral("Tag Bezeichnung"), name);
  form->addRow(QStringLiteral("1. Pause"), pause);
  form->addRow(QStringLiteral("Stunden"), hours);
  form->addRow(QString(), absent);
  // The form was created without a parent; addLayout hands it to the window's layout, which then
  // owns it.
  layout->addLayout(form);
  // The names must match the field list of days. The five calls cover one editor for each field
  // type used there: date, string, integer, float and boolean.
  BindField(date, &source, "Datum");
  BindField(name, &source, "TagName");
  BindField(pause, &source, "Pause1");
  BindField(hours, &source, "Stunden");
  BindField(absent, &source, "Abwesend");
  window.resize(620, 520);
  out.Save(window, QStringLiteral("grid_with_navigator"));
}

// Draws the gradient panel in both directions, then the speed button with a menu attached.
void RenderControls(TRenderer& out) {
  {
    TGradPanel panel;
    panel.Gradient().SetStartColor(clWhite);
    panel.Gradient().SetEndColor(clBtnFace);
    panel.Gradient().SetActive(true);
    panel.resize(320, 120);
    out.Save(panel, QStringLiteral("gradient_panel_vertical"));
    // The same panel is reused, so the start colour and the active gradient carry over; only
    // direction and end colour change for the second picture.
    panel.Gradient().SetGradHorizontal(true);
    panel.Gradient().SetEndColor(clBlue);
    out.Save(panel, QStringLiteral("gradient_panel_horizontal"));
  }
  {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* button = new TMySpeedButton(&holder);
    button->setText(QString::fromUtf8("Ausführen ▾"));
    // The menu is attached to the button but not opened, so the picture shows the button alone.
    QMenu menu;
    menu.addAction(QStringLiteral("Statement ausführen"));
    button->SetPopupMenu(&menu);
    layout->addWidget(button);
    holder.resize(160, 50);
    out.Save(holder, QStringLiteral("speed_button"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  vedrix::render::TRenderProgram program(argc, argv, QStringLiteral("VEDRIX"));
  // Out() may only be used once the folder is ready; otherwise the program ends here with 2 for a
  // wrong argument count or 1 for a folder that could not be made.
  if (!program.Ready()) return program.ExitCode();
  TRenderer& out = program.Out();
  RenderTaskDialogs(out);
  RenderPrompts(out);
  RenderGrid(out);
  RenderControls(out);
  // Read last, since it depends on the failures counted so far: a picture that cannot be written
  // does not stop the later ones, but turns the result into 1.
  return program.ExitCode();
}
