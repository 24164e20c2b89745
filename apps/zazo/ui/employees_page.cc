/*
 * Edits the employee table: a searchable grid beside a form whose editors are bound to fields of
 * the current row. The form works on the shared table through source_, while the grid reads a view
 * of its own, which is built on entering the page and dropped on leaving it. The finder's text
 * lives in the settings record, where the view's filter reads it, so text and filter states must
 * change in a fixed order. Changes made by command after a dialog go through StoreRecord with the
 * record noted beforehand. Failures of bound editors, grid and navigator end up at the prompt.
 */
#include "apps/zazo/ui/employees_page.h"

#include "apps/zazo/data/record_store.h"

#include <QAction>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/common/field_link.h"
#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/rules/file_helpers.h"
#include "apps/zazo/rules/helpers.h"
#include "apps/zazo/ui/navigator_rule.h"
#include "apps/zazo/ui/page_tools.h"
#include "apps/zazo/ui/pick_list_dialog.h"
#include "platform/cp1252.h"
#include "platform/file_names.h"

namespace zazo::ui {

using vedrix::qt::FromAnsi;
using vedrix::qt::TMessageKind;
using vedrix::qt::ToAnsi;

namespace {

QToolButton* ToolButton(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(caption);
  button->setObjectName(name);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return button;
}

// Escape in the finder empties it.
class TFinderKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Clearing the finder emits textChanged, so Escape also lifts the filter through FinderChange.
  // Returning true consumes the key, so it does not travel on to the window. The cast holds
  // because the filter is installed on the finder only.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      static_cast<QLineEdit*>(watched)->clear();
      return true;
    }
    return false;
  }
};

// Gives Qt a Unicode path from a Windows-1252 one, after ResolveFileName has worked on the
// original form.
QString OsName(const std::string& ansi) {
  return QString::fromStdString(vedrix::Cp1252ToUtf8(vedrix::ResolveFileName(ansi)));
}

}  // namespace

TEmployeesPage::TEmployeesPage(TUiContext& context, QWidget* parent)
    : TZazoPage(context, parent), source_(&context.dm.tblMA) {
  setObjectName(QStringLiteral("tabMA"));
  auto* outer = new QVBoxLayout(this);

  auto* tools = new QHBoxLayout;
  outer->addLayout(tools);
  new_ = ToolButton(QStringLiteral("Neu"), QStringLiteral("tiMANew"), this);
  delete_ = ToolButton(QStringLiteral("Löschen"), QStringLiteral("tiMADelete"), this);
  reset_password_ = ToolButton(QStringLiteral("Passwort löschen"), QStringLiteral("tiResetPasswort"), this);
  for (QToolButton* button : {new_, delete_, reset_password_}) tools->addWidget(button);
  tools->addSpacing(16);
  finder_ = new QLineEdit(this);
  finder_->setObjectName(QStringLiteral("Finder"));
  finder_->setPlaceholderText(QStringLiteral("Suche"));
  QAction* clear =
      finder_->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
  clear->setToolTip(QStringLiteral("Suche leeren"));
  clear->setObjectName(QStringLiteral("FinderClear"));
  connect(clear, &QAction::triggered, finder_, &QLineEdit::clear);
  // The filter object is a child of the finder and is deleted with it.
  finder_->installEventFilter(new TFinderKeys(finder_));
  tools->addWidget(finder_, 1);
  navigator_ = new vedrix::qt::TDBNavigator(this);
  navigator_->setObjectName(QStringLiteral("navMA"));
  navigator_->SetDataSource(&source_);
  ApplyNavigatorRule(navigator_);
  navigator_->OnError = [this](const std::exception& error) { ShowError(Context().prompt, error); };
  tools->addWidget(navigator_);

  auto* body = new QHBoxLayout;
  outer->addLayout(body, 1);
  grid_ = new vedrix::qt::TDBGrid(this);
  grid_->setObjectName(QStringLiteral("grdMA"));
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->OnError = [this](const std::exception& error) { ShowError(Context().prompt, error); };
  body->addWidget(grid_, 1);

  auto* details = new QGroupBox(QStringLiteral("Mitarbeiter"), this);
  body->addWidget(details, 1);
  auto* form = new QFormLayout(details);
  salutation_ = new QComboBox(details);
  salutation_->setObjectName(QStringLiteral("cbAnrede"));
  salutation_->addItems({QStringLiteral("Herr"), QStringLiteral("Frau"), QStringLiteral("Herr Dr."),
                         QStringLiteral("Frau Dr.")});
  name_ = new QLineEdit(details);
  first_name_ = new QLineEdit(details);
  staff_number_ = new QLineEdit(details);
  login_name_ = new QLineEdit(details);
  entry_date_ = new QDateEdit(details);
  leave_date_ = new QDateEdit(details);
  for (QDateEdit* date : {entry_date_, leave_date_}) {
    date->setCalendarPopup(true);
    date->setMinimumDate(QDate(1900, 1, 1));
  }
  leave_days_ = new QDoubleSpinBox(details);
  // Below 0 is the empty value, so that 0 days stay 0.
  leave_days_->setRange(-1, 366);
  // One decimal place lets half days such as 12.5 be entered.
  leave_days_->setDecimals(1);
  departments_ = new QComboBox(details);
  workplaces_ = new QComboBox(details);
  // Being editable, these two accept and show a text that is missing from their pick list.
  for (QComboBox* combo : {departments_, workplaces_}) combo->setEditable(true);
  departments_button_ = ToolButton(QStringLiteral("..."), QStringLiteral("sbAbteilung"), details);
  workplaces_button_ = ToolButton(QStringLiteral("..."), QStringLiteral("sbArbeitsplatz"), details);
  model_ = new QComboBox(details);
  model_->setObjectName(QStringLiteral("cbZeitmodell"));
  admin_ = new QCheckBox(QStringLiteral("Mitarbeiter ist Administrator"), details);
  admin_->setObjectName(QStringLiteral("chkIstAdmin"));
  picture_ = new QPushButton(QStringLiteral("Bilddatei..."), details);
  picture_->setObjectName(QStringLiteral("btnImage"));
  picture_name_ = new QLineEdit(details);
  picture_name_->setReadOnly(true);

  // Puts an editor and its button into one form row; the editor takes the spare width. The row
  // widget becomes the parent of both.
  auto with_button = [details](QWidget* editor, QWidget* button) {
    auto* row = new QWidget(details);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor, 1);
    layout->addWidget(button);
    return row;
  };
  form->addRow(QStringLiteral("Anrede"), salutation_);
  form->addRow(QStringLiteral("Name"), name_);
  form->addRow(QStringLiteral("Vorname"), first_name_);
  form->addRow(QStringLiteral("Personal-Nr."), staff_number_);
  form->addRow(QStringLiteral("Anmelde-Name"), login_name_);
  form->addRow(QStringLiteral("Eintrittsdatum"), entry_date_);
  form->addRow(QStringLiteral("Austrittsdatum"), leave_date_);
  form->addRow(QStringLiteral("Urlaubstage"), leave_days_);
  form->addRow(QStringLiteral("Abteilung"), with_button(departments_, departments_button_));
  form->addRow(QStringLiteral("Arbeitsplatz"), with_button(workplaces_, workplaces_button_));
  form->addRow(QStringLiteral("Zeitmodell"), model_);
  form->addRow(QStringLiteral("Bilddatei"), with_button(picture_name_, picture_));
  form->addRow(QString(), admin_);

  // Pairs each editor with the field it shows and writes. A new plain field needs an editor, a
  // form row and an entry here; the time model is bound separately, as its text is not what is
  // stored.
  const std::pair<QWidget*, const char*> bound[] = {
      {salutation_, "Anrede"},          {name_, "Name"},
      {first_name_, "Vorname"},         {staff_number_, "Personal-Nr"},
      {login_name_, "LoginName"},       {entry_date_, "Eintrittsdatum"},
      {leave_date_, "Austrittsdatum"},  {leave_days_, "Urlaubstage"},
      {departments_, "Abteilung"},      {workplaces_, "Arbeitsplatz"},
      {picture_name_, "Bilddatei"},     {admin_, "IstAdmin"}};
  for (const auto& [widget, field] : bound) {
    vedrix::qt::TFieldLink* link = vedrix::qt::BindField(widget, &source_, field);
    link->OnError = [this](const std::exception& error) { ShowError(Context().prompt, error); };
  }
  // The model is chosen by name and stored by number.
  model_link_.SetFieldName("Zeitmodell");
  // The handlers are set before the source is attached, so a change reported while attaching is
  // not missed.
  model_link_.OnDataChange = [this] { ShowModel(); };
  model_link_.OnActiveChange = [this] { ShowModel(); };
  model_link_.SetDataSource(&source_);
  // Uses activated, which only a user's choice fires, so the index set by ShowModel never comes
  // back as an edit.
  connect(model_, &QComboBox::activated, this,
          Guarded(Context().prompt, [this](int index) { ModelChosen(index); }));

  connect(new_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { NewEmployee(); }));
  connect(delete_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { DeleteEmployee(); }));
  connect(reset_password_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { ResetPassword(); }));
  connect(picture_, &QPushButton::clicked, this, Guarded(Context().prompt, [this] { ChoosePicture(); }));
  connect(departments_button_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { EditDepartments(); }));
  connect(workplaces_button_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { EditWorkplaces(); }));
  connect(finder_, &QLineEdit::textChanged, this,
          Guarded(Context().prompt, [this](const QString& text) { FinderChange(text); }));
  vedrix::qt::UseGermanFormats(this);
}

// The link is silenced and detached while source_ and the combo box still exist, and the grid lets
// go of its model before the members are destroyed.
TEmployeesPage::~TEmployeesPage() {
  model_link_.OnDataChange = nullptr;
  model_link_.OnActiveChange = nullptr;
  model_link_.SetDataSource(nullptr);
  DropGrid();
}

bool TEmployeesPage::Run(const std::function<void()>& command) { return RunCommand(Context().prompt, command); }

// The order follows the dependencies: the grid points to the model, and the model was built on the
// view. Calling it with nothing built does no harm, so BuildGrid can start with it.
void TEmployeesPage::DropGrid() {
  if (grid_ != nullptr) grid_->SetDataSetModel(nullptr);
  grid_model_.reset();
  view_.reset();
}

// Builds the grid on a separate view of the employee table, replacing an earlier one. With the
// table closed the grid stays empty.
void TEmployeesPage::BuildGrid() {
  DropGrid();
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active()) return;
  view_ = Context().dm.NewGridView(ma);
  view_->Follow();
  vedrix::TVEDRIXTable& view = view_->View();
  // The grid shows what the finder lets through, as the table does.
  TDefs& defs = Context().dm.Defs();
  // Holds the settings by reference and reads FinderText for each record tested, so a new search
  // text needs no new filter function, only the filter switched off and on.
  view.OnFilterRecord = [&defs](vedrix::TDataSet& dataset, bool& accept) {
    accept = TextContains(defs.App.FinderText, dataset.FieldByName("Name").AsString(), false);
  };
  // Takes over the table's state, so a search still active from an earlier visit also applies to
  // the new view.
  view.SetFiltered(ma.Filtered());
  view.FieldByName("LoginName").SetDisplayLabel("Anmelde-Name");
  grid_model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(
      source_, view, std::vector<std::string>{"Name", "Vorname", "LoginName", "Abteilung", "Arbeitsplatz"});
  grid_->SetDataSetModel(grid_model_.get());
  grid_->horizontalHeader()->setStretchLastSection(true);
}

// Pick lists and models are loaded afresh on each visit, which picks up changes made elsewhere in
// the meantime.
void TEmployeesPage::PageEnter() {
  LoadPickLists();
  LoadModels();
  BuildGrid();
  {
    // The filter already matches this text; without the block, restoring it would run FinderChange
    // and filter everything again.
    QSignalBlocker block(finder_);
    finder_->setText(FromAnsi(Context().dm.Defs().App.FinderText));
  }
}

bool TEmployeesPage::PageLeave() {
  // When ending the edit fails, the page refuses to be left and keeps its grid, so the user can
  // correct the record.
  if (!Run([this] { Context().dm.tblMA.Browse(true); })) return false;
  // The grid's view is made again on the next visit; kept open it would
  // hold the employee table (a new year needs it alone).
  DropGrid();
  return true;
}

// The finder is cleared first: its change signal runs FinderChange, which empties the stored text
// and lifts the filters while the view still exists.
void TEmployeesPage::Reset() {
  finder_->clear();
  DropGrid();
}

// Refills both lists without touching the record. Clearing a combo box also empties its text, so
// the shown text is saved and put back, even when the new list no longer contains it. With signals
// blocked, none of this looks like typing by the user.
void TEmployeesPage::LoadPickLists() {
  const TApp& app = Context().dm.Defs().App;
  const std::pair<QComboBox*, const char*> lists[] = {{departments_, "Abteilung"}, {workplaces_, "Arbeitsplatz"}};
  for (const auto& [combo, name] : lists) {
    QSignalBlocker block(combo);
    const QString shown = combo->currentText();
    combo->clear();
    combo->addItems(ReadPickList(PickListFile(app, name)));
    combo->setEditText(shown);
  }
}

// Fills the combo box with model names and keeps each ModellID as item data, which ShowModel
// searches and ModelChosen reads. Clearing loses the selection, hence the ShowModel at the end.
void TEmployeesPage::LoadModels() {
  TZazoTable& models = Context().dm.tblModell;
  QSignalBlocker block(model_);
  model_->clear();
  if (!models.Active()) return;
  Run([&] { AddRowChoices(Context().dm, models, *model_, "ModellName", "ModellID"); });
  ShowModel();
}

void TEmployeesPage::ShowModel() {
  QSignalBlocker block(model_);
  vedrix::TField* field = model_link_.Field();
  model_->setEnabled(field != nullptr);
  // An empty field selects nothing, and so does a number without a model in the list, since
  // findData then returns -1. Without a field the box is also disabled.
  model_->setCurrentIndex(field == nullptr || field->IsNull() ? -1 : model_->findData(field->AsInteger()));
}

// Writes the chosen model's number into the field, provided the link lets the record be edited.
void TEmployeesPage::ModelChosen(int index) {
  if (index < 0) return;
  const int id = model_->itemData(index).toInt();
  Run([&] {
    if (!model_link_.EditForChange() || model_link_.Field() == nullptr) return;
    model_link_.Field()->SetAsInteger(id);
  });
  // Shows what the field really holds, so a refused or failed edit puts the old model back in the
  // box.
  ShowModel();
}

void TEmployeesPage::NewEmployee() {
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active()) return;
  // The new row has no day table yet: the shown one stays until it is
  // stored.
  auto after_scroll = std::move(ma.AfterScroll);
  // A moved-from function has no guaranteed state, so it is emptied explicitly to keep Append from
  // calling it.
  ma.AfterScroll = nullptr;
  salutation_->setFocus();
  Run([&] { ma.Append(); });
  // Run reports a failure by its return value, so the handler is put back after a failed Append
  // too.
  ma.AfterScroll = std::move(after_scroll);
}

void TEmployeesPage::DeleteEmployee() {
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) return;
  // Anything but an explicit yes, such as closing the question, leaves the employee alone.
  if (Context().prompt.Confirm(TMessageKind::mkConfirmation,
                               QStringLiteral("Mitarbeiter mit allen seinen Daten löschen?")) != vedrix::qt::mrYes) {
    return;
  }
  Run([&] { ma.Delete(); });
}

void TEmployeesPage::ResetPassword() {
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) return;
  // Noted before the question opens, so that the store refers to the record the user was looking
  // at when he asked for the reset.
  const TShownRecord shown = TShownRecord::Of(ma);
  if (Context().prompt.Confirm(TMessageKind::mkConfirmation,
                               QStringLiteral("Anmelde-Passwort des Mitarbeiter löschen?")) != vedrix::qt::mrYes) {
    return;
  }
  // The field is cleared to null rather than set to an empty text.
  Run([&] { StoreRecord(ma, shown, [](TMPVTable& row) { row.FieldByName("LoginPasswort").Clear(); }, true); });
}

// Checks the name's length, copies the file into the picture folder if it lies elsewhere, and only
// then stores the bare name. Each earlier exit leaves the record unchanged.
void TEmployeesPage::ChoosePicture() {
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) return;
  const TShownRecord shown = TShownRecord::Of(ma);
  const TApp& app = Context().dm.Defs().App;
  vedrix::qt::TFileRequest request;
  request.Title = QStringLiteral("Bilddatei");
  request.Filter = QStringLiteral(
      "Bilder (*.jpg;*.jpeg;*.png;*.bmp;*.gif)|*.jpg;*.jpeg;*.png;*.bmp;*.gif|Alle Dateien (*.*)|*.*");
  request.InitialFolder = FromAnsi(app.DirBilder);
  const QStringList chosen = Context().prompt.OpenFiles(request);
  if (chosen.isEmpty()) return;
  const QFileInfo file(chosen.front());
  const std::string name = ToAnsi(file.fileName());
  // A name the field cannot hold would be stored cut and never found again.
  const int size = ma.FieldByName("Bilddatei").Size();
  // The name is in Windows-1252 here, one byte per character, so its size compares directly with
  // the field's: with a size of 20, a name of 24 characters is refused. A size of 0 sets no limit.
  if (size > 0 && static_cast<int>(name.size()) > size) {
    Context().prompt.Message(TMessageKind::mkError,
                             QStringLiteral("Der Name der Bilddatei ist zu lang: höchstens %1 Zeichen.").arg(size));
    return;
  }
  // Canonical paths resolve links and ".." parts, so a file already in the picture folder is
  // recognised by whatever route it was chosen, and is not copied onto itself.
  const QString pictures = QFileInfo(OsName(app.DirBilder)).canonicalFilePath();
  if (file.canonicalPath() != pictures) {
    // A picture of the same name may belong to another employee, so the choice is refused instead
    // of replacing it.
    if (FileExists(app.DirBilder + name)) {
      Context().dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiWarning, vedrix::qt::cbOK, "Fehler",
                              "Eine Bilddatei diesen Namens ist bereits vorhanden!",
                              "Benennen Sie die Datei um oder wählen Sie eine andere.");
      return;
    }
    if (!CopyFileTo(ToAnsi(file.absoluteFilePath()), app.DirBilder + name)) {
      Context().prompt.Message(TMessageKind::mkError,
                               QStringLiteral("Die Bilddatei konnte nicht in den Ordner ") + OsName(app.DirBilder) +
                                   QStringLiteral(" kopiert werden."));
      return;
    }
  }
  // Also covers a file chosen inside the folder, which skipped the copy: the name is stored only
  // if it can be found there in its Windows-1252 form.
  if (!FileExists(app.DirBilder + name)) return;
  Run([&] {
    StoreRecord(ma, shown, [&name](TMPVTable& row) { row.FieldByName("Bilddatei").SetAsString(name); }, true);
  });
}

void TEmployeesPage::EditDepartments() {
  // The lists are read again only when the dialog returns true; LoadPickLists keeps the department
  // shown in the form.
  if (EditPickList(Context(), "Abteilung", QStringLiteral("Abteilungen"), this)) LoadPickLists();
}

void TEmployeesPage::EditWorkplaces() {
  if (EditPickList(Context(), "Arbeitsplatz", QStringLiteral("Arbeitsplätze"), this)) LoadPickLists();
}

// Runs on each change of the finder's text. Both filters go off, the text changes, and both come
// on again, so no filter is active while the text is being replaced. Typing "Mei" narrows grid and
// table to names that contain it.
void TEmployeesPage::FinderChange(const QString& text) {
  TZazoTable& ma = Context().dm.tblMA;
  if (!ma.Active()) return;
  Run([&] {
    // The grid's view first: the table's change makes the grid read again.
    if (view_) view_->View().SetFiltered(false);
    Context().dm.Defs().App.FinderText = ToAnsi(text);
    ma.SetFiltered(false);
    // An empty text leaves both filters off, and all employees show again. Otherwise the view is
    // filtered before the table, for the same reason as above.
    if (!text.isEmpty()) {
      if (view_) view_->View().SetFiltered(true);
      ma.SetFiltered(true);
    }
  });
}

}  // namespace zazo::ui
