/*
 * Builds the page on which one employee's days are entered and keeps it in step with the data
 * module. A link on dsCurr calls Follow when the day table opens, closes or changes its layout,
 * and DayChanged when the row or a field changes; links on the balance queries call ShowBalances.
 * Follow brings the grid's own view up to date, makes the grid's model once that view is active,
 * and hands on to DayChanged, which sets the enable states and captions and ends in ShowBalances.
 * Because links may call the page while it is being made or taken apart, the order of steps in the
 * constructor and destructor matters.
 */
#include "apps/zazo/ui/time_page.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/common/field_link.h"
#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/balances.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/ui/balance_label.h"
#include "apps/zazo/ui/navigator_rule.h"
#include "apps/zazo/ui/page_tools.h"
#include "apps/zazo/ui/time_grid.h"
#include "apps/zazo/ui/time_picker_keys.h"
#include "platform/exceptions.h"

namespace zazo::ui {


// Sorts the events of dsCurr by how much they touch: opening, closing and a new layout go to
// Follow, which may have to make the grid's model, while a new row or value needs just DayChanged.
class TTimePage::TCurrLink : public vedrix::TDataLink {
 public:
  explicit TCurrLink(TTimePage& page) : page_(page) {}

 protected:
  void ActiveChanged() override { page_.Follow(); }
  void LayoutChanged() override { page_.Follow(); }
  void DataSetChanged() override { page_.DayChanged(); }
  // The distance scrolled is of no use here, as DayChanged reads the current row afresh.
  void DataSetScrolled(int) override { page_.DayChanged(); }
  void RecordChanged(vedrix::TField*) override { page_.DayChanged(); }

 private:
  TTimePage& page_;
};

// The balance queries open after the day table (its after-open step), and
// again whenever the current day's week or month changes: their figures are
// shown when they do.
class TTimePage::TBalanceLink : public vedrix::TDataLink {
 public:
  explicit TBalanceLink(TTimePage& page) : page_(page) {}

 protected:
  void ActiveChanged() override { page_.ShowBalances(); }
  void DataSetChanged() override { page_.ShowBalances(); }

 private:
  TTimePage& page_;
};

namespace {

// The commands in the order of their buttons.
struct TCommandButton {
  // Also the button's key: Command() and the category rule find a button by this text.
  const char* Caption;  // UTF-8
  void (TTimeCommands::*Run)();
};
constexpr TCommandButton kCommandButtons[] = {
    {"Heute", &TTimeCommands::Heute},
    {"Woche zurück", &TTimeCommands::WocheZurueck},
    {"Woche vor", &TTimeCommands::WocheVor},
    {"Standardeingabe", &TTimeCommands::Standardeingabe},
    {"Eingabe wie Vortag", &TTimeCommands::EingabeWieVortag},
    {"Tarifurlaub", &TTimeCommands::Tarifurlaub},
    {"Sonderurlaub", &TTimeCommands::Sonderurlaub},
    {"Krankentag", &TTimeCommands::Krankentag},
    {"Feiertag", &TTimeCommands::Feiertag},
    {"Sondertag", &TTimeCommands::Sondertag},
    {"Rücksetzen", &TTimeCommands::Ruecksetzen},
    {"Abwesenheit rücksetzen", &TTimeCommands::AbwesenheitRuecksetzen},
};
// The commands a day with a category cannot use.
constexpr const char* kCategoryFreeCommands[] = {"Standardeingabe", "Tarifurlaub", "Eingabe wie Vortag",
                                                 "Sonderurlaub", "Krankentag", "Abwesenheit rücksetzen"};

// The pop-up's shadow and arrow, which its position leaves room for.
constexpr int kPopupShadowAndArrow = 14;

// A balance with two decimals in German form, so 7.5 gives "7,50". A missing field and a null
// value both give an empty text, not "0,00", so that "no figure" can be told from a balance of
// zero.
QString Hours(const vedrix::TField* field) {
  if (field == nullptr || field->IsNull()) return {};
  return vedrix::qt::GermanLocale().toString(field->AsFloat(), 'f', 2);
}

// The whole-number counterpart of Hours, with the same empty text for a missing or null field.
QString Count(const vedrix::TField* field) {
  if (field == nullptr || field->IsNull()) return {};
  return QString::number(field->AsInteger());
}

// A field of an open query with a row; null otherwise.
const vedrix::TField* Result(vedrix::TVEDRIXQuery& query, const char* name) {
  // Active is tested first, so that IsEmpty is asked of an open query. Hours and Count turn the
  // null into an empty text, which lets ShowBalances run at any time, even before the queries are
  // open.
  if (!query.Active() || query.IsEmpty()) return nullptr;
  return query.FindField(name);
}

}  // namespace

TTimePage::TTimePage(TUiContext& context, QWidget* parent)
    : TZazoPage(context, parent), commands_(context.dm), ds_edit_(&context.dm.tblCurr), ds_ma_(&context.dm.tblMA) {
  // Using the employee list must not put the employee table into edit mode.
  ds_ma_.SetAutoEdit(false);
  // The page's link comes before the grid's model among dsCurr's links, so
  // that the view follows a new day table before the model reads it.
  link_ = std::make_unique<TCurrLink>(*this);
  // This may call Follow at once, while view_ is still null; Follow then returns without doing
  // anything.
  link_->SetDataSource(&context.dm.dsCurr);
  view_ = context.dm.NewGridView(context.dm.tblCurr);
  BuildWidgets();
  // The balance links come after BuildWidgets because attaching one may call ShowBalances, which
  // writes to the labels. A label not yet made would be a null entry in balance_labels_.
  for (vedrix::TDataSource* source : {&context.dm.dsWoche, &context.dm.dsMonat, &context.dm.dsJahr,
                                      &context.dm.dsKrank, &context.dm.dsArbeitstage}) {
    balance_links_.push_back(std::make_unique<TBalanceLink>(*this));
    balance_links_.back()->SetDataSource(source);
  }
  // Makes up for the calls that returned early above: with the day table already open, the grid
  // gets its model here.
  Follow();
  ApplyAdminRule();
}

TTimePage::~TTimePage() {
  // The page's link goes first: leaving dsCurr must not make a new model.
  link_->SetDataSource(nullptr);
  // From here on, a query that closes no longer calls ShowBalances on a page that is being taken
  // apart.
  for (const auto& link : balance_links_) link->SetDataSource(nullptr);
  // The grids are Qt children of the page and are deleted in the base class's destructor, after
  // the members are gone. They must therefore let go of their models before the models are
  // deleted.
  grid_->SetDataSetModel(nullptr);
  if (popup_grid_ != nullptr) popup_grid_->SetDataSetModel(nullptr);
  model_.reset();
  ma_model_.reset();
}

void TTimePage::BuildWidgets() {
  // Made without a parent, like the other widgets here; the layouts at the end of the method give
  // them to the page.
  grid_ = new vedrix::qt::TDBGrid;
  grid_->setObjectName(QStringLiteral("gdZeiten"));
  // The view does not take ownership of a delegate, so the grid is named as its parent to have it
  // deleted.
  grid_->setItemDelegate(new TTimeGridDelegate(Context().dm.Defs().App, grid_));
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->verticalHeader()->hide();
  // Word wrap is a text flag and not an alignment, hence the explicit Qt::Alignment around the
  // combined value.
  grid_->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
  grid_->horizontalHeader()->setFixedHeight(40);
  // Without this policy the grid would not emit customContextMenuRequested, and the connection
  // below would stay silent.
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  grid_->OnError = [this](const std::exception& error) { ShowError(error); };
  // "Tag" and "Datum" stay in view when the grid scrolls to the figures.
  grid_->SetFixedColumns(kTimeGridFixedColumns);
  // The current day's week is in view with it.
  grid_->RowsInView = [this](int row) { return WeekRows(*grid_->model(), row); };
  // The position arrives in the viewport's coordinates, not the grid's, so the viewport maps it.
  // The pop-up then starts 14 pixels further left: a click at x = 500 opens it at 486. Who may see
  // the list is decided in ShowEmployeePopup.
  connect(grid_, &QWidget::customContextMenuRequested, this, Guarded(Context().prompt, [this](const QPoint& pos) {
            ShowEmployeePopup(grid_->viewport()->mapToGlobal(pos) - QPoint(kPopupShadowAndArrow, 0));
          }));
  navigator_ = new vedrix::qt::TDBNavigator;
  navigator_->setObjectName(QStringLiteral("navCurr"));
  navigator_->SetDataSource(&Context().dm.dsCurr);
  ApplyNavigatorRule(navigator_);
  navigator_->OnError = [this](const std::exception& error) { ShowError(error); };
  export_ = new QPushButton(QStringLiteral("Export"));
  export_->setObjectName(QStringLiteral("btnExport"));
  // OnExport is looked up at the click, so a handler that was replaced after the page was made is
  // the one that runs.
  connect(export_, &QPushButton::clicked, this, Guarded(Context().prompt, [this] {
            if (OnExport) OnExport();
          }));

  auto* top = new QHBoxLayout;
  top->addWidget(navigator_);
  top->addStretch();
  top->addWidget(export_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(BuildDayBox());
  bottom->addWidget(BuildCommandBox());
  bottom->addWidget(BuildBalanceBox(), 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_, 1);
  layout->addLayout(bottom);
}

QWidget* TTimePage::BuildDayBox() {
  auto* box = new QGroupBox(QStringLiteral("Tag"));
  auto* form = new QGridLayout(box);
  vedrix::TDataSource* source = &ds_edit_;
  // Ties a control to its field through ds_edit_ and routes the link's errors to ShowError. The
  // link is returned for the two fields whose editing ApplyAdminRule switches on and off.
  const auto bind = [this, source](QWidget* widget, const char* field, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    vedrix::qt::TFieldLink* link = vedrix::qt::BindField(widget, source, field);
    link->OnError = [this](const std::exception& error) { ShowError(error); };
    return link;
  };
  // One key handler serves the four time pickers; it keeps the field name of each picker attached
  // to it.
  auto* keys = new TTimePickerKeys(Context().dm.tblCurr, this);
  keys->OnError = [this](const std::exception& error) { ShowError(error); };
  keys->OnRefused = [this](const QString& message) {
    Context().prompt.Message(vedrix::qt::TMessageKind::mkWarning, message);
  };
  const auto picker = [this, &bind, keys](const char* field, const char* name) {
    auto* edit = new QTimeEdit;
    // As wide as "hh:mm" and its buttons need: a click lands on the text.
    edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bind(edit, field, name);
    // Qt asks the event filter installed last first, so attaching after bind puts the key handling
    // ahead of any filter the field link has on the picker.
    keys->Attach(edit, field);
    category_free_.push_back(edit);
    return edit;
  };
  begin_ = picker("Arbeitsbeginn", "tpWBeginn");
  end_ = picker("Arbeitsende", "tpWEnde");
  absent_begin_ = picker("AbwesendBeginn", "tpABeginn");
  absent_end_ = picker("AbwesendEnde", "tpAEnde");
  pause1_ = new QSpinBox;
  pause2_ = new QSpinBox;
  for (QSpinBox* pause : {pause1_, pause2_}) {
    // Minutes, so a pause can be entered up to ten hours.
    pause->setRange(0, 600);
    pause->setSuffix(QStringLiteral(" min"));
    category_free_.push_back(pause);
  }
  bind(pause1_, "Pause1", "sePause1");
  bind(pause2_, "Pause2", "sePause2");
  remark_ = new QLineEdit;
  bind(remark_, "TagBemerkung", "edBemerkung");
  category_free_.push_back(remark_);
  absent_work_ = new QCheckBox(QStringLiteral("Abwesend gilt als Arbeit"));
  bind(absent_work_, "AbwesendArbeitszeit", "cbAbwesendArbeit");
  category_free_.push_back(absent_work_);
  credit_ = new QDoubleSpinBox;
  credit_->setRange(0, 1000);
  credit_->setDecimals(0);
  credit_->setSuffix(QStringLiteral(" %"));
  // The credit factor and the target below stay out of category_free_: whether they can be edited
  // depends on the user being an administrator, not on the day having a category.
  credit_link_ = bind(credit_, "Anrechnung", "seAnrechnung");
  target_ = new QDoubleSpinBox;
  target_->setRange(0, 24);
  target_->setDecimals(2);
  target_link_ = bind(target_, "SollArbeitszeit", "seTagesSoll");

  int row = 0;
  // Puts two captioned controls on one line of four columns and moves on to the next line.
  const auto add = [&](const char* caption, QWidget* left, const char* caption2, QWidget* right) {
    form->addWidget(new QLabel(QString::fromUtf8(caption)), row, 0);
    form->addWidget(left, row, 1);
    form->addWidget(new QLabel(QString::fromUtf8(caption2)), row, 2);
    form->addWidget(right, row, 3);
    ++row;
  };
  add("Arbeitsbeginn:", begin_, "Arbeitsende:", end_);
  add("1. Pause:", pause1_, "2. Pause:", pause2_);
  add("Abwesend von:", absent_begin_, "bis:", absent_end_);
  add("Anrechnung:", credit_, "Tages-Soll:", target_);
  // Four calls of add have used rows 0 to 3, so the check box takes row 4 across the four columns,
  // and the remark goes to row 5 with its field over columns 1 to 3.
  form->addWidget(absent_work_, row++, 0, 1, 4);
  form->addWidget(new QLabel(QStringLiteral("Bemerkung:")), row, 0);
  form->addWidget(remark_, row, 1, 1, 3);
  return box;
}

QWidget* TTimePage::BuildCommandBox() {
  auto* box = new QGroupBox(QStringLiteral("Eingabe"));
  auto* grid = new QGridLayout(box);
  int i = 0;
  for (const TCommandButton& command : kCommandButtons) {
    auto* button = new QPushButton(QString::fromUtf8(command.Caption));
    commands_buttons_.push_back(button);
    const auto run = command.Run;
    // Run handles the exceptions of the command itself, so this connection needs no Guarded.
    connect(button, &QPushButton::clicked, this, [this, run] { Run(run); });
    for (const char* caption : kCategoryFreeCommands) {
      // Buttons are matched by caption, so a caption changed in kCommandButtons must be changed in
      // kCategoryFreeCommands too; otherwise the button would stay enabled on a day with a
      // category. "Rücksetzen" is not in that list and so stays usable on such a day.
      if (button->text() == QString::fromUtf8(caption)) category_free_.push_back(button);
    }
    // Two buttons to a row: the sixth, i = 5, lands in row 2, column 1.
    grid->addWidget(button, i / 2, i % 2);
    ++i;
  }
  return box;
}

namespace {

// The texts each balance label may show, as ShowBalances and the captions
// write them, with the longest names and figures.
QStringList BalanceSamples(const std::string& name) {
  QStringList samples;
  // Which month name is widest depends on the font, so the twelve are all given as samples.
  const auto each_month = [&samples](const std::string& before, const std::string& after) {
    for (int month = 1; month <= 12; ++month) {
      samples << QString::fromUtf8(before + LongMonthName(month) + after);
    }
  };
  if (name == "Woche") samples << QStringLiteral("Wochensaldo KW 53:");
  if (name == "Monat") each_month("Monatssaldo ", ":");
  if (name == "Jahr") samples << QStringLiteral("Jahressaldo 0000:");
  if (name == "Arbeitstage") each_month("Arbeitstage im ", ": <B>00</B>");
  if (name == "Krank") samples << QStringLiteral("Krankentage im Jahr: <B>000</B>");
  if (name == "JahrGesamt") {
    samples << QStringLiteral(
        "Gesamtes Jahr<BR>Arbeitszeit Saldo: <B>-000,00</B><BR>Urlaubstage eingetragen: <B>00</B>");
  }
  if (name == "Wochenregelarbeitszeit") samples << QStringLiteral("Wochenregelarbeitszeit: <b> 000,00 </b>");
  // A model's name has up to 40 characters.
  if (name == "Arbeitszeitmodell") {
    // The sample has exactly 40 characters: words of 8, 10, 9 and 10 letters and three spaces.
    // Change it together with the permitted length of the name.
    samples << QStringLiteral("Arbeitszeitmodell: <b> Teilzeit Verwaltung Gleitzeit Rufdienste </b>");
  }
  return samples;
}

}  // namespace

QWidget* TTimePage::BuildBalanceBox() {
  auto* box = new QGroupBox(QStringLiteral("Salden"));
  auto* grid = new QGridLayout(box);
  // Lines of text: close together, as the rooms below are generous.
  grid->setVerticalSpacing(2);
  // The texts grow with the month's name and the model's name: they wrap
  // between words rather than widen the window, and each keeps the room its
  // longest text needs, so that no day moves the groups beside the box.
  const auto label = [this](const std::string& name) {
    // Registers the label under its name, which is how DayChanged, ShowBalances and BalanceLabel()
    // find it. The name must match theirs exactly: operator[] would answer an unknown one with a
    // new null entry.
    auto* l = new TBalanceLabel;
    l->setObjectName(QString::fromStdString("lbl" + name));
    balance_labels_[name] = l;
    return l;
  };
  const char* rows[][2] = {{"Woche", "SaldoWoche"}, {"Monat", "SaldoMonat"}, {"Jahr", "SaldoJahr"}};
  int row = 0;
  for (const auto& pair : rows) {
    // SetSamples is called on the returned pointer, because the map holds plain QLabel pointers.
    label(pair[0])->SetSamples(BalanceSamples(pair[0]));
    grid->addWidget(balance_labels_[pair[0]], row, 0);
    auto* value = new QLabel;
    value->setObjectName(QString::fromStdString(std::string("lbl") + pair[1]));
    balance_labels_[pair[1]] = value;
    // Aligned to the top, so that the figure stays beside the first line of a caption that wraps.
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    // Room for the widest figure, so that the captions' column keeps its
    // width whatever the balances.
    value->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("-000,00")));
    grid->addWidget(value, row++, 1);
  }
  for (const char* name : {"Arbeitstage", "Krank", "JahrGesamt", "Wochenregelarbeitszeit", "Arbeitszeitmodell"}) {
    TBalanceLabel* html = label(name);
    // The texts of these labels carry tags, so the format is fixed instead of being left to Qt's
    // guess from each text.
    html->setTextFormat(Qt::RichText);
    html->SetSamples(BalanceSamples(name));
    grid->addWidget(html, row++, 0, 1, 2);
  }
  // After three balance rows and five full-width ones, row is 8. This empty row takes the spare
  // height and keeps the labels together at the top.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(0, 1);  // the room goes to the captions
  return box;
}

// The caption must match in full, including case and umlauts; null when no button has it.
QPushButton* TTimePage::Command(const QString& caption) const {
  for (QPushButton* button : commands_buttons_) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

void TTimePage::Follow() {
  // Setting the link's source calls here when the day table is open already
  // (a page made after login): the constructor follows once all is made.
  if (link_->DataSource() == nullptr || view_ == nullptr) return;
  // The view is brought up to date before its Active state is read below; otherwise a day table
  // that has just opened could go unnoticed.
  view_->Follow();
  // The model is made once and then kept, so a later reopening of the day table goes through here
  // without building it again.
  if (!model_ && view_->View().Active()) {
    PrepareTimeGridFields(view_->View());
    model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(Context().dm.dsCurr, view_->View(), TimeGridFields());
    grid_->SetDataSetModel(model_.get());
    // The widths belong to the grid's columns, which exist only once the model is set.
    SizeTimeGridColumns(*grid_);
    // A day's name or category entered later widens its column when it
    // needs more room (once the changes of one command are in).
    const auto refit = [this] {
      // Many changes, one fit: if a command changes three cells, the first signal starts the timer
      // and the other two return here. The zero timeout fires when control is back in the event
      // loop, after the command.
      if (refit_pending_) return;
      refit_pending_ = true;
      QTimer::singleShot(0, this, Guarded(Context().prompt, [this] {
                           // Cleared before the fit, so that an exception in it does not block
                           // later ones.
                           refit_pending_ = false;
                           if (model_) FitTimeGridContents(*grid_);
                         }));
    };
    connect(model_.get(), &QAbstractItemModel::dataChanged, this, refit);
    connect(model_.get(), &QAbstractItemModel::layoutChanged, this, refit);
    connect(model_.get(), &QAbstractItemModel::modelReset, this, refit);
  }
  // Also done with the day table closed, so that the day's controls are disabled and the figures
  // brought up to date.
  DayChanged();
}

void TTimePage::DayChanged() {
  Tdm& dm = Context().dm;
  const bool has_day = dm.tblCurr.Active() && !dm.tblCurr.IsEmpty();
  // has_day guards the field access: with a closed or empty table FieldByName is not reached and
  // the controls are disabled. Otherwise a null TagKategorie enables them and a filled one
  // disables them.
  const bool free = has_day && dm.tblCurr.FieldByName("TagKategorie").IsNull();
  for (QWidget* widget : category_free_) widget->setEnabled(free);
  ApplyAdminRule();
  const TBalanceCaptions captions = BalanceCaptions(dm);
  balance_labels_["Woche"]->setText(QString::fromUtf8(captions.Woche));
  balance_labels_["Monat"]->setText(QString::fromUtf8(captions.Monat));
  balance_labels_["Jahr"]->setText(QString::fromUtf8(captions.Jahr));
  // Shows what the queries hold at this moment; if they are opened again for another week or
  // month, the balance links call ShowBalances once more.
  ShowBalances();
}

// Rewrites the figures from the current state of the queries and changes no data, so it can be
// called as often as needed. A closed or empty query leaves its figure blank, so values of an
// earlier employee or period do not linger.
void TTimePage::ShowBalances() {
  Tdm& dm = Context().dm;
  const TBalanceCaptions captions = BalanceCaptions(dm);
  balance_labels_["SaldoWoche"]->setText(Hours(Result(dm.qryWoche, "SaldoWoche")));
  balance_labels_["SaldoMonat"]->setText(Hours(Result(dm.qryMonat, "SaldoMonat")));
  balance_labels_["SaldoJahr"]->setText(Hours(Result(dm.qryJahr, "SaldoJahr")));
  balance_labels_["Arbeitstage"]->setText(QString::fromUtf8(captions.Arbeitstage) + QStringLiteral(" <B>") +
                                          Count(Result(dm.qryArbeitstage, "Arbeitstage")) + QStringLiteral("</B>"));
  balance_labels_["Krank"]->setText(QStringLiteral("Krankentage im Jahr: <B>") +
                                    Count(Result(dm.qryKrank, "SaldoKrank")) + QStringLiteral("</B>"));
  balance_labels_["JahrGesamt"]->setText(QStringLiteral("Gesamtes Jahr<BR>Arbeitszeit Saldo: <B>") +
                                         Hours(Result(dm.qryJahr, "SaldoJahr")) +
                                         QStringLiteral("</B><BR>Urlaubstage eingetragen: <B>") +
                                         Count(Result(dm.qryJahr, "SaldoUrlaub")) + QStringLiteral("</B>"));
  // The model was read when the day table opened, before its balances.
  const bool shown = dm.tblCurr.Active();
  const TModelCaptions model = ModelCaptions(dm.Defs().User);
  // With the day table closed both model texts are cleared, as the user settings may still hold
  // the model read last.
  balance_labels_["Wochenregelarbeitszeit"]->setText(shown ? QString::fromUtf8(model.WeeklyHours) : QString());
  balance_labels_["Arbeitszeitmodell"]->setText(shown ? QString::fromUtf8(model.Name) : QString());
}

void TTimePage::ApplyAdminRule() {
  const bool admin = Context().dm.Defs().User.UserIsAdmin;
  for (vedrix::qt::TFieldLink* link : {credit_link_, target_link_}) {
    // This runs on every change of row or field, so SetAllowed is called only when the right has
    // really changed. The links are null until BuildDayBox has made them.
    if (link != nullptr && link->Allowed() != admin) link->SetAllowed(admin);
  }
}

void TTimePage::PageEnter() {
  Tdm& dm = Context().dm;
  export_->setVisible(dm.Defs().App.ExportAllowed);
  // Checked on entering the page only, so OnExport has to be set before then for the button to be
  // usable.
  export_->setEnabled(static_cast<bool>(OnExport));
  ApplyAdminRule();
  // The model is read only when there is an employee row to read it for, and before ShowBalances,
  // which displays it.
  if (dm.tblMA.Active() && !dm.tblMA.IsEmpty()) ModellzeitRead(dm);
  ShowBalances();
}

bool TTimePage::PageLeave() {
  try {
    Context().dm.tblCurr.Browse(true);
  } catch (const vedrix::EAbort&) {
    return false;  // the day rule refused and said why
  }
  return true;
}

void TTimePage::Reset() {
  // Hiding is enough: the event filter sees it and lets go of the employee list afterwards.
  if (popup_ != nullptr) popup_->hide();
  ApplyAdminRule();
}

void TTimePage::LoggedIn() { ApplyAdminRule(); }

// The argument is ignored because ApplyAdminRule reads the right from the user settings.
void TTimePage::ShowAdmin(bool /*visible*/) { ApplyAdminRule(); }

// Runs a command for its button and keeps exceptions from leaving the Qt slot. If the command
// throws, ShowBalances is skipped and the labels keep what the links last showed.
void TTimePage::Run(void (TTimeCommands::*command)()) {
  try {
    (commands_.*command)();
    // A command may have read the model anew.
    ShowBalances();
  } catch (const vedrix::EAbort&) {
    // Refused and explained already.
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TTimePage::ShowError(const std::exception& error) {
  // The OnError handlers pass on whatever they caught, so the silent EAbort is filtered out here
  // for all of them.
  if (dynamic_cast<const vedrix::EAbort*>(&error) != nullptr) return;
  // The qualified name is needed, since the member function of the same name hides the free one.
  zazo::ui::ShowError(Context().prompt, error);
}

void TTimePage::ShowEmployeePopup(const QPoint& global) {
  Tdm& dm = Context().dm;
  // The right is checked here and not at the right-click, because the method is public and can be
  // called from elsewhere.
  if (!dm.Defs().User.UserIsAdmin || !dm.tblMA.Active()) return;
  if (popup_ == nullptr) {
    // As a Qt::Popup the frame is a window of its own that closes on a click outside it, yet the
    // page still owns it. Frame and grid are made once and used again.
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("EmployeePopup"));
    popup_->setFrameShape(QFrame::StyledPanel);
    popup_grid_ = new vedrix::qt::TDBGrid(popup_);
    popup_grid_->verticalHeader()->hide();
    popup_grid_->horizontalHeader()->setStretchLastSection(true);
    popup_grid_->OnError = [this](const std::exception& error) { ShowError(error); };
    connect(popup_grid_, &QAbstractItemView::clicked, popup_, &QWidget::hide);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(popup_grid_);
    popup_->resize(240, 260);
    // Catches the hiding whatever caused it: a click on a row, a click outside or Reset.
    popup_->installEventFilter(this);
  }
  // The list is made anew each time: the employees or their order may have
  // changed since.
  popup_grid_->SetDataSetModel(nullptr);
  ma_model_.reset();
  // The view is usually gone after the last closing; it is still there when the list is reopened
  // before the delayed DropEmployeeList has run.
  if (ma_view_ == nullptr) ma_view_ = dm.NewGridView(dm.tblMA);
  ma_view_->Follow();
  ma_view_->View().Refresh();
  ma_model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(ds_ma_, ma_view_->View(), std::vector<std::string>{"Name"});
  popup_grid_->SetDataSetModel(ma_model_.get());
  // Moved before it is shown, so that it does not appear in another place first.
  popup_->move(global);
  popup_->show();
}

bool TTimePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popup_ && event->type() == QEvent::Hide) {
    // Not while the list's own click is still being handled.
    QTimer::singleShot(0, this, Guarded(Context().prompt, [this] {
                         // The pop-up may have been opened again before the timer fires; its new
                         // list must then stay.
                         if (popup_ != nullptr && !popup_->isVisible()) DropEmployeeList();
                       }));
  }
  // The Hide event is only observed, so it still goes on to the base class.
  return TZazoPage::eventFilter(watched, event);
}

void TTimePage::DropEmployeeList() {
  // Released from the user down to the source: the grid drops the model, then the model goes, and
  // last the view it reads from.
  if (popup_grid_ != nullptr) popup_grid_->SetDataSetModel(nullptr);
  ma_model_.reset();
  ma_view_.reset();
}

}  // namespace zazo::ui
