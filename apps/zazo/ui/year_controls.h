// The year controls of the options page: the list of year folders with
// "Jahrgang wechseln", the choice of a new year with "Erstellen" and its
// progress bar, and the calendar-change grid. The options page embeds one
// and tells it the federal state its combo shows; the main window is told
// when the year was switched (it then logs the user out and shows the login
// page).
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

#include "apps/zazo/data/years.h"
#include "apps/zazo/ui/calendar_changes.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TYearControls : public QWidget {
 public:
  explicit TYearControls(TUiContext& context, QWidget* parent = nullptr);

  // The options page's entry step: fills the year list (the open year
  // selected) and the new-year choice.
  void ShowYears();
  // "Erstellen" / "Jahrgang wechseln".
  TCreateYearResult CreateYear();
  bool ChangeYear();

  // The federal state the options page's combo shows (-1: none chosen).
  // Unset: the state stored in the open year's settings row.
  std::function<int()> ShownState;
  // The options page's own steps around the commands: StoreOptions before
  // a year is created or switched (what the page shows is stored into the
  // open year first; false stops the command), ShowOptions once another
  // year is open (the page shows that year's options, so that leaving the
  // page does not store the old year's into it).
  std::function<bool()> StoreOptions;
  std::function<void()> ShowOptions;
  // The year was switched: log out and show the login page.
  std::function<void()> YearChanged;

  QListWidget* YearList() const { return years_; }
  QComboBox* NewYear() const { return new_year_; }
  QPushButton* CreateButton() const { return create_; }
  QPushButton* ChangeButton() const { return change_; }
  QProgressBar* Progress() const { return progress_; }
  TCalendarChangeGrid* CalendarChanges() const { return changes_; }

 protected:
  // Shown with the options page: the lists are filled afresh.
  void showEvent(QShowEvent* event) override;

 private:
  int State() const;

  TUiContext& context_;
  QListWidget* years_ = nullptr;
  QComboBox* new_year_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* change_ = nullptr;
  QProgressBar* progress_ = nullptr;
  TCalendarChangeGrid* changes_ = nullptr;
};

// Puts year controls into the options page's year box, on the state its
// combo shows and with its store and show steps; answers the page.
class TOptionsPage;
TOptionsPage* MountYearControls(TUiContext& context, TOptionsPage& page);
// The year controls mounted in `page`.
TYearControls* YearControlsOf(QWidget& page);

}  // namespace zazo::ui
