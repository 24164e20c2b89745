/*
 * Edits the working-time models through one data source on tblModell, which feeds the field links,
 * the navigator and the grid. The constructor makes every editor and binds it once, so the editors
 * stay linked for the page's whole life. The grid's view and model are shorter-lived: PageEnter
 * builds them, and PageLeave, Reset and the destructor drop them. PageLeave also settles a pending
 * edit, and a refusal there keeps the user on the page. Errors from the controls and the commands
 * are shown through the context's prompt.
 */
#include "apps/zazo/ui/models_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "apps/common/field_link.h"
#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/ui/navigator_rule.h"
#include "apps/zazo/ui/page_tools.h"

namespace zazo::ui {

using vedrix::qt::TMessageKind;

namespace {

// The position ties a caption to its data: tab i takes caption i, the editors in days_[i] and the
// fields that start with DayPrefixes[i]. The three must keep the same order.
constexpr std::array<const char*, 7> kDayCaptions = {"Montag",  "Dienstag", "Mittwoch", "Donerstag",
                                                     "Freitag", "Samstag",  "Sonntag"};
// Field name first, caption second. The position is also the index in factors_ and for Factor(),
// so Factor(1) is the editor of AnrSamstag; a new entry needs a larger factors_ array too.
constexpr std::array<std::pair<const char*, const char*>, 5> kFactors = {{{"AnrUrlaub", "Urlaub %"},
                                                                          {"AnrSamstag", "Samstag %"},
                                                                          {"AnrSonntag", "Sonntag %"},
                                                                          {"AnrFeiertag", "Feiertag %"},
                                                                          {"AnrSondertag", "Sondertag %"}}};

QToolButton* ToolButton(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(caption);
  button->setObjectName(name);
  return button;
}

}  // namespace

TModelsPage::TModelsPage(TUiContext& context, QWidget* parent)
    : TZazoPage(context, parent), source_(&context.dm.tblModell) {
  setObjectName(QStringLiteral("tabModelle"));
  auto* outer = new QVBoxLayout(this);
  auto* tools = new QHBoxLayout;
  outer->addLayout(tools);
  new_ = ToolButton(QStringLiteral("Neu"), QStringLiteral("tiModellNew"), this);
  delete_ = ToolButton(QStringLiteral("Löschen"), QStringLiteral("tiModellDelete"), this);
  tools->addWidget(new_);
  tools->addWidget(delete_);
  tools->addStretch(1);
  navigator_ = new vedrix::qt::TDBNavigator(this);
  navigator_->setObjectName(QStringLiteral("navModell"));
  navigator_->SetDataSource(&source_);
  ApplyNavigatorRule(navigator_);
  navigator_->OnError = [this](const std::exception& error) { Report(error); };
  tools->addWidget(navigator_);

  grid_ = new vedrix::qt::TDBGrid(this);
  grid_->setObjectName(QStringLiteral("grdModell"));
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->OnError = [this](const std::exception& error) { Report(error); };
  grid_->setMaximumHeight(160);
  outer->addWidget(grid_);

  auto* details = new QGroupBox(QStringLiteral("Arbeitszeitmodell"), this);
  outer->addWidget(details, 1);
  auto* columns = new QHBoxLayout(details);
  auto* form = new QFormLayout;
  columns->addLayout(form);
  name_ = new QLineEdit(details);
  name_->setObjectName(QStringLiteral("edModellName"));
  working_days_ = new QSpinBox(details);
  working_days_->setRange(-1, 7);  // -1 is the empty value
  week_sum_ = new QLineEdit(details);
  form->addRow(QStringLiteral("Bezeichnung"), name_);
  form->addRow(QStringLiteral("Arbeitstage pro Woche"), working_days_);
  form->addRow(QStringLiteral("Wochenstunden"), week_sum_);
  for (std::size_t i = 0; i < kFactors.size(); ++i) {
    auto* spin = new QDoubleSpinBox(details);
    spin->setRange(-1, 1000);  // -1 is the empty value
    spin->setDecimals(2);
    factors_[i] = spin;
    form->addRow(QString::fromUtf8(kFactors[i].second), spin);
  }

  tabs_ = new QTabWidget(details);
  tabs_->setObjectName(QStringLiteral("pcWochentage"));
  columns->addWidget(tabs_, 1);
  for (std::size_t i = 0; i < days_.size(); ++i) {
    auto* tab = new QWidget(tabs_);
    auto* day_form = new QFormLayout(tab);
    TDayEditors& day = days_[i];
    day.Begin = new vedrix::qt::TTimePicker(tab);
    day.End = new vedrix::qt::TTimePicker(tab);
    for (vedrix::qt::TTimePicker* picker : {day.Begin, day.End}) {
      // An entry the picker refuses arrives as a message, not as an exception, so it goes to the
      // prompt directly and not through Report.
      picker->Entry().OnRefused = [this](const QString& message) {
        Context().prompt.Message(TMessageKind::mkWarning, message);
      };
    }
    day.Pause1 = new QSpinBox(tab);
    day.Pause2 = new QSpinBox(tab);
    for (QSpinBox* pause : {day.Pause1, day.Pause2}) {
      // The upper end is a whole day, 24 * 60 = 1440 minutes.
      pause->setRange(-1, 1440);  // -1 is the empty value
      pause->setSuffix(QStringLiteral(" min"));
    }
    day.Sum = new QLineEdit(tab);
    day_form->addRow(QStringLiteral("Arbeits-Beginn"), day.Begin);
    day_form->addRow(QStringLiteral("Arbeits-Ende"), day.End);
    day_form->addRow(QStringLiteral("1. Pause"), day.Pause1);
    day_form->addRow(QStringLiteral("2. Pause"), day.Pause2);
    day_form->addRow(QStringLiteral("Stunden"), day.Sum);
    tabs_->addTab(tab, QString::fromUtf8(kDayCaptions[i]));
  }

  auto bind = [this](QWidget* widget, const std::string& field, bool read_only = false) {
    vedrix::qt::TFieldLink* link = vedrix::qt::BindField(widget, &source_, field);
    link->OnError = [this](const std::exception& error) { Report(error); };
    // Used for the week's and the days' sums, which the data layer works out before storing; a
    // value typed here must not reach the table.
    if (read_only) link->DataLink().SetReadOnly(true);
  };
  bind(name_, "ModellName");
  bind(working_days_, "WocheTage");
  bind(week_sum_, "WochenSumme", true);
  for (std::size_t i = 0; i < kFactors.size(); ++i) bind(factors_[i], kFactors[i].first);
  for (std::size_t i = 0; i < days_.size(); ++i) {
    // Each field name is the day's prefix plus a fixed ending, so the Montag tab binds
    // DayPrefixes[0] + "Begin", "End", "Pause1", "Pause2" and "Summe".
    const std::string p(DayPrefixes[i]);
    bind(days_[i].Begin, p + "Begin");
    bind(days_[i].End, p + "End");
    bind(days_[i].Pause1, p + "Pause1");
    bind(days_[i].Pause2, p + "Pause2");
    bind(days_[i].Sum, p + "Summe", true);
  }

  connect(new_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { NewModel(); }));
  connect(delete_, &QToolButton::clicked, this, Guarded(Context().prompt, [this] { DeleteModel(); }));
  vedrix::qt::UseGermanFormats(this);
}

// grid_ is a child widget, deleted only by the base class after the members are gone. Without this
// call it would still refer to a destroyed grid_model_.
TModelsPage::~TModelsPage() {
  DropGrid();
}

// Shared by the field links, the navigator and the grid, whose errors arrive by callback and not
// through RunCommand.
void TModelsPage::Report(const std::exception& error) {
  ShowError(Context().prompt, error);
}

// Takes things down from user to used: the grid lets go of the model, then the model goes, then
// the view it was built on. BuildGrid calls this on the first visit too, when nothing has been
// built yet.
void TModelsPage::DropGrid() {
  if (grid_ != nullptr) grid_->SetDataSetModel(nullptr);
  grid_model_.reset();
  view_.reset();
}

// Starts afresh each time and leaves the grid empty while the model table is closed.
void TModelsPage::BuildGrid() {
  DropGrid();
  TZazoTable& models = Context().dm.tblModell;
  if (!models.Active()) return;
  view_ = Context().dm.NewGridView(models);
  view_->Follow();
  vedrix::TVEDRIXTable& view = view_->View();
  view.FieldByName("ModellName").SetDisplayLabel("Bezeichnung");
  view.FieldByName("WochenSumme").SetDisplayLabel("Wochenstunden");
  view.FieldByName("WocheTage").SetDisplayLabel("Arbeitstage");
  // The columns appear in the order of this list, so the stretched last one is WocheTage.
  grid_model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(
      source_, view, std::vector<std::string>{"ModellName", "WochenSumme", "WocheTage"});
  grid_->SetDataSetModel(grid_model_.get());
  grid_->horizontalHeader()->setStretchLastSection(true);
}

void TModelsPage::PageEnter() {
  // The weekday tabs take the page's colours.
  tabs_->setPalette(palette());
  BuildGrid();
}

// On a page change TfrmMain::PostModels has already made the same Browse call, and an EAbort there
// stops the change before this runs. If the call fails here, the grid is kept because the page
// stays in view.
bool TModelsPage::PageLeave() {
  if (!RunCommand(Context().prompt, [this] { Context().dm.tblModell.Browse(true); })) return false;
  DropGrid();  // made again on the next visit
  return true;
}

// Posts nothing: TfrmMain::Logout switches to the login page first, and that runs PageLeave if
// this page was showing.
void TModelsPage::Reset() { DropGrid(); }

void TModelsPage::NewModel() {
  TZazoTable& models = Context().dm.tblModell;
  if (!models.Active()) return;
  // The focus moves before the insert, so an editor that loses it does so while the old record is
  // still the current one.
  name_->setFocus();
  RunCommand(Context().prompt, [&] { models.Insert(); });
}

// A closed or empty table ends this without a question, and any answer but mrYes keeps the model.
// A refusal by the table's own rules is shown by RunCommand.
void TModelsPage::DeleteModel() {
  TZazoTable& models = Context().dm.tblModell;
  if (!models.Active() || models.IsEmpty()) return;
  if (Context().prompt.Confirm(TMessageKind::mkConfirmation, QStringLiteral("Arbeitszeitmodell löschen?")) !=
      vedrix::qt::mrYes) {
    return;
  }
  RunCommand(Context().prompt, [&] { models.Delete(); });
}

}  // namespace zazo::ui
