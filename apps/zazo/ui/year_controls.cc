/*
 * Lets the user switch to another year or create a new one. Both commands first run StoreOptions,
 * stop when it answers false, and then pass the work to the function of the same name in namespace
 * zazo under a wait cursor. Creating a year reports back through a set of callbacks that drive the
 * progress bar and refill the list. MountYearControls connects the hooks to the options page, and
 * YearControlsOf finds the mounted widget again.
 */
#include "apps/zazo/ui/year_controls.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <stdexcept>

#include "apps/common/wait_cursor.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/ui/page_tools.h"
#include "platform/cp1252.h"

namespace zazo::ui {

using vedrix::qt::TWaitCursor;

TYearControls::TYearControls(TUiContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The options page puts these into its box "Jahrgänge".
  auto* years_box = new QWidget(this);
  auto* years_layout = new QGridLayout(years_box);
  years_layout->setContentsMargins(0, 0, 0, 0);
  years_layout->addWidget(new QLabel(QStringLiteral("Vorhandene Jahrgänge"), years_box), 0, 0);
  years_ = new QListWidget(years_box);
  years_->setMaximumHeight(110);
  years_->setMaximumWidth(220);
  years_layout->addWidget(years_, 1, 0, 3, 1);
  change_ = new QPushButton(QStringLiteral("Jahrgang wechseln"), years_box);
  change_->setMaximumWidth(220);
  years_layout->addWidget(change_, 4, 0);
  years_layout->addWidget(new QLabel(QStringLiteral("Neuer Jahrgang"), years_box), 0, 1);
  new_year_ = new QComboBox(years_box);
  years_layout->addWidget(new_year_, 1, 1);
  create_ = new QPushButton(QStringLiteral("Erstellen"), years_box);
  years_layout->addWidget(create_, 2, 1);
  years_layout->setColumnStretch(2, 1);
  progress_ = new QProgressBar(years_box);
  progress_->hide();
  years_layout->addWidget(progress_, 3, 1);
  layout->addWidget(years_box);

  auto* changes_box = new QGroupBox(QString::fromUtf8("Kalenderänderungen"), this);
  auto* changes_layout = new QVBoxLayout(changes_box);
  changes_ = new TCalendarChangeGrid(context_, changes_box);
  changes_layout->addWidget(changes_);
  layout->addWidget(changes_box, 1);

  connect(create_, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { CreateYear(); }));
  connect(change_, &QPushButton::clicked, this, Guarded(context_.prompt, [this] { ChangeYear(); }));
}

void TYearControls::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowYears();
}

// Runs on each show event, after a switch and when year creation asks for it, so both lists are
// emptied first; otherwise the entries would double.
void TYearControls::ShowYears() {
  const TApp& app = context_.dm.Defs().App;
  years_->clear();
  for (const std::string& year : AvailableYears(app)) {
    auto* item = new QListWidgetItem(QString::fromStdString(vedrix::Cp1252ToUtf8(year)), years_);
    // The comparison uses the name in code page 1252, as the settings hold it; the item carries
    // the converted text, which ChangeYear converts back.
    if (year == app.Jahrgang) years_->setCurrentItem(item);
  }
  new_year_->clear();
  for (int year : NewYearChoices(context_.clock.CurrentYear())) new_year_->addItem(QString::number(year));
  // Indexes count from 0, so this preselects the second year offered.
  new_year_->setCurrentIndex(1);
}

// The year box must already have a layout, because it is used without a check. The hooks keep a
// reference to the page, which must exist whenever they are called; the controls are a child of
// its year box.
TOptionsPage* MountYearControls(TUiContext& context, TOptionsPage& page) {
  auto* controls = new TYearControls(context, page.YearBox());
  controls->setObjectName(QStringLiteral("YearControls"));
  page.YearBox()->layout()->addWidget(controls);
  controls->ShownState = [&page] { return page.State()->currentIndex(); };
  controls->StoreOptions = [&page] { return page.SaveAppOptions(); };
  controls->ShowOptions = [&page] { page.ShowAppOptions(); };
  return &page;
}

// The class declares no Q_OBJECT, so Qt's type information cannot tell it from a plain QWidget.
// The object name set in MountYearControls finds it and dynamic_cast confirms the type; a page
// without controls throws instead of answering null.
TYearControls* YearControlsOf(QWidget& page) {
  auto* controls = dynamic_cast<TYearControls*>(page.findChild<QWidget*>(QStringLiteral("YearControls")));
  if (controls == nullptr) throw std::logic_error("the options page holds no year controls");
  return controls;
}

// ShownState has precedence when it is set. Otherwise a closed or empty tblDB gives -1, while a
// row whose BLand is null gives 0, so the two cases stay distinct.
int TYearControls::State() const {
  if (ShownState) return ShownState();
  Tdm& dm = context_.dm;
  if (!dm.tblDB.Active() || dm.tblDB.IsEmpty()) return -1;
  const vedrix::TField& state = dm.tblDB.FieldByName("BLand");
  return state.IsNull() ? 0 : state.AsInteger();
}

TCreateYearResult TYearControls::CreateYear() {
  // toInt gives 0 for empty or non-numeric text, so a missing choice ends as Declined before
  // anything is stored.
  const int year = new_year_->currentText().toInt();
  if (year <= 0) return TCreateYearResult::Declined;
  if (StoreOptions && !StoreOptions()) return TCreateYearResult::Declined;
  TYearCreationView view;
  view.ShowProgress = [this](int maximum) {
    progress_->setRange(0, maximum);
    progress_->setValue(0);
    progress_->show();
    // Disables all the year controls, so neither command can be started again while StepProgress
    // lets events run; HideProgress enables them again.
    setEnabled(false);
  };
  view.StepProgress = [this](int position) {
    progress_->setValue(position);
    // Creation runs on the user interface thread, so the bar is repainted only if events are
    // handled here. User input is held back, but timers and other events do run in the middle of
    // the work.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  view.HideProgress = [this] {
    progress_->hide();
    setEnabled(true);
  };
  view.RefillYears = [this] { ShowYears(); };
  TWaitCursor cursor;
  // The namespace is needed: inside the class, plain CreateYear would name this method. State() is
  // asked after StoreOptions has run.
  return zazo::CreateYear(context_.dm, year, State(), view);
}

bool TYearControls::ChangeYear() {
  const QListWidgetItem* item = years_->currentItem();
  if (item == nullptr) return false;
  if (StoreOptions && !StoreOptions()) return false;
  bool changed = false;
  {
    // The inner block ends the wait cursor before the hooks below run.
    TWaitCursor cursor;
    changed = zazo::ChangeYear(context_.dm, vedrix::Utf8ToCp1252(item->text().toStdString()));
  }
  if (!changed) return false;
  if (ShowOptions) ShowOptions();
  // Clearing the list deletes its items, so `item` must not be used from here on.
  ShowYears();
  if (YearChanged) YearChanged();
  return true;
}

}  // namespace zazo::ui
