/*
 * Keeps a navigator's buttons in step with the state of its dataset. ApplyNavigatorRule hides
 * insert, delete and edit once, then attaches a rule object that sets post, cancel and refresh
 * again whenever the dataset's active or editing state changes. The navigator must have its data
 * source beforehand, because the rule takes it over when made.
 */
#include "apps/zazo/ui/navigator_rule.h"

#include <QObject>

#include "platform/db/dataset.h"

namespace zazo::ui {

namespace {

using vedrix::qt::TNavigateBtn;

// Watches the navigator's data source; lives as a child of the navigator.
class TNavigatorRule : public QObject, public vedrix::TDataLink {
 public:
  explicit TNavigatorRule(vedrix::qt::TDBNavigator* navigator) : QObject(navigator), navigator_(navigator) {
    SetDataSource(navigator->DataSource());
    // Sets the buttons for the present state, without waiting for a first change.
    Apply();
  }
  ~TNavigatorRule() override {
    // The navigator is going already (the rule is its child).
    navigator_ = nullptr;
    // If unlinking reports a change, Apply returns at the null navigator_.
    SetDataSource(nullptr);
  }

  void Apply() {
    if (navigator_ == nullptr) return;
    const vedrix::TDataSet* dataset = DataSet();
    // No dataset counts as not editing, which leaves refresh visible. In dsInsert, post and cancel
    // show and refresh is hidden.
    const bool editing = dataset != nullptr && (dataset->State() == vedrix::TDataSetState::dsEdit ||
                                                dataset->State() == vedrix::TDataSetState::dsInsert);
    navigator_->SetButtonVisible(TNavigateBtn::nbPost, editing);
    navigator_->SetButtonVisible(TNavigateBtn::nbCancel, editing);
    navigator_->SetButtonVisible(TNavigateBtn::nbRefresh, !editing);
  }

 protected:
  void ActiveChanged() override { Apply(); }
  void EditingChanged() override { Apply(); }

 private:
  vedrix::qt::TDBNavigator* navigator_;
};

}  // namespace

void ApplyNavigatorRule(vedrix::qt::TDBNavigator* navigator, std::function<void(TNavigateBtn)> on_click) {
  for (TNavigateBtn button : {TNavigateBtn::nbInsert, TNavigateBtn::nbDelete, TNavigateBtn::nbEdit}) {
    navigator->SetButtonVisible(button, false);
  }
  new TNavigatorRule(navigator);
  // Takes the navigator's OnClick slot, so a caller's own handler has to come in as on_click; it
  // may be empty and runs after cancel is hidden.
  navigator->OnClick = [navigator, on_click = std::move(on_click)](TNavigateBtn button) {
    if (button == TNavigateBtn::nbCancel) navigator->SetButtonVisible(TNavigateBtn::nbCancel, false);
    if (on_click) on_click(button);
  };
}

}  // namespace zazo::ui
