/*
 * Runs record commands on a dataset from a tool bar and keeps the buttons in step with its state.
 * The link's notices and each finished command both lead to UpdateButtons, which works out every
 * enabled state afresh, so no button state is kept between calls. Clicks and direct calls share
 * BtnClick, where failures are caught and do not reach the caller unless a handler throws.
 */
#include "apps/common/navigator.h"

#include <QAction>
#include <QStyle>

#include "platform/db/dataset.h"
#include "platform/exceptions.h"

namespace vedrix::qt {

namespace {

struct TButtonLook {
  const char* Name;
  const char* Text;   // shown when the style has no icon
  const char* Hint;   // German tool tip
};

// The entries stand in the order of TNavigateBtn, because the constructor uses one index for the
// look, the command and the button's slot.
const TButtonLook kLooks[kNavigateBtnCount] = {
    {"first", "|<", "Erster Datensatz"},   {"prior", "<", "Vorheriger Datensatz"},
    {"next", ">", "Nächster Datensatz"},   {"last", ">|", "Letzter Datensatz"},
    {"insert", "+", "Datensatz einfügen"}, {"delete", "-", "Datensatz löschen"},
    {"edit", "^", "Datensatz bearbeiten"}, {"post", "\u2713", "Datensatz speichern"},
    {"cancel", "x", "Bearbeitung abbrechen"}, {"refresh", "\u21bb", "Daten aktualisieren"},
};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QToolBar(parent), link_(*this) {
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    auto kind = static_cast<TNavigateBtn>(i);
    QAction* action = addAction(QString::fromUtf8(kLooks[i].Text));
    action->setObjectName(QString::fromUtf8(kLooks[i].Name));
    action->setToolTip(QString::fromUtf8(kLooks[i].Hint));
    connect(action, &QAction::triggered, this, [this, kind] { BtnClick(kind); });
    actions_[static_cast<std::size_t>(i)] = action;
    buttons_[static_cast<std::size_t>(i)] = qobject_cast<QToolButton*>(widgetForAction(action));
  }
  UpdateButtons();
}

// Leaves the data source while the actions still exist, since a notice sent on leaving calls
// UpdateButtons, which uses them.
TDBNavigator::~TDBNavigator() { link_.SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetButtonVisible(TNavigateBtn button, bool visible) {
  actions_[static_cast<std::size_t>(button)]->setVisible(visible);
}

bool TDBNavigator::ButtonVisible(TNavigateBtn button) const { return actions_[static_cast<std::size_t>(button)]->isVisible(); }

void TDBNavigator::UpdateButtons() {
  TDataSet* dataset = link_.Active() ? link_.DataSet() : nullptr;
  bool active = dataset != nullptr;
  // While an edit or insert is open, post and cancel are the only commands that can be enabled;
  // moving, inserting, deleting, editing and refreshing wait until it ends.
  bool editing = active && link_.Editing();
  bool can_modify = active && dataset->CanModify();
  bool up = active && !dataset->Bof() && !editing;
  bool down = active && !dataset->Eof() && !editing;
  auto set = [this](TNavigateBtn b, bool enabled) { actions_[static_cast<std::size_t>(b)]->setEnabled(enabled); };
  set(TNavigateBtn::nbFirst, up);
  set(TNavigateBtn::nbPrior, up);
  set(TNavigateBtn::nbNext, down);
  set(TNavigateBtn::nbLast, down);
  set(TNavigateBtn::nbInsert, can_modify && !editing);
  set(TNavigateBtn::nbDelete, can_modify && !editing && !dataset->IsEmpty());
  set(TNavigateBtn::nbEdit, can_modify && !editing && !dataset->IsEmpty());
  set(TNavigateBtn::nbPost, can_modify && editing);
  set(TNavigateBtn::nbCancel, can_modify && editing);
  set(TNavigateBtn::nbRefresh, active && !editing);
}

// Does not look at the button's enabled state: a direct call goes to the dataset, which may refuse
// it by an exception. Without an active dataset nothing runs and OnClick stays silent.
void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* dataset = link_.Active() ? link_.DataSet() : nullptr;
  if (dataset == nullptr) return;
  try {
    switch (button) {
      case TNavigateBtn::nbFirst: dataset->First(); break;
      case TNavigateBtn::nbPrior: dataset->Prior(); break;
      case TNavigateBtn::nbNext: dataset->Next(); break;
      case TNavigateBtn::nbLast: dataset->Last(); break;
      case TNavigateBtn::nbInsert: dataset->Insert(); break;
      case TNavigateBtn::nbDelete: dataset->Delete(); break;
      case TNavigateBtn::nbEdit: dataset->Edit(); break;
      case TNavigateBtn::nbPost: dataset->Post(); break;
      case TNavigateBtn::nbCancel: dataset->Cancel(); break;
      case TNavigateBtn::nbRefresh: dataset->Refresh(); break;
    }
  } catch (const EAbort&) {
    // A command can change the dataset's state before it fails, so the buttons are read anew on
    // this path too.
    UpdateButtons();
    return;
  } catch (const std::exception& error) {
    UpdateButtons();
    if (OnError) OnError(error);
    else qWarning("%s", error.what());
    return;
  }
  // The buttons are brought up to date before OnClick, so its handler sees the state after the
  // command.
  UpdateButtons();
  if (OnClick) OnClick(button);
}

}  // namespace vedrix::qt
