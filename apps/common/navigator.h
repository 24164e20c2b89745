// TDBNavigator: a tool bar of record commands over a data source: first,
// prior, next, last, insert, delete, edit, post, cancel, refresh. Buttons are
// enabled by the dataset's state (moving back needs a record before the
// current one, post and cancel need an edit or insert, ...) and the chosen
// ones are visible. A click runs the command on the dataset and then fires
// OnClick with the button; a command that fails (a refused post, a silent
// abort) goes to OnError, or to Qt's warning log without a handler (an
// EAbort is not reported).
#pragma once

#include <QToolBar>
#include <QToolButton>
#include <array>
#include <exception>
#include <functional>

#include "platform/db/data_link.h"

namespace vedrix::qt {

enum class TNavigateBtn : int { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
inline constexpr int kNavigateBtnCount = 10;

class TDBNavigator : public QToolBar {
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return link_.DataSource(); }
  QToolButton* Button(TNavigateBtn button) const { return buttons_[static_cast<std::size_t>(button)]; }
  void SetButtonVisible(TNavigateBtn button, bool visible);
  bool ButtonVisible(TNavigateBtn button) const;
  // Runs the button's command as a click does (also for a hidden button).
  void BtnClick(TNavigateBtn button);
  // Re-reads the enabled state of every button from the dataset.
  void UpdateButtons();

  std::function<void(TNavigateBtn button)> OnClick;
  std::function<void(const std::exception& error)> OnError;

 private:
  class TLink : public TDataLink {
   public:
    explicit TLink(TDBNavigator& owner) : owner_(owner) {}

   protected:
    void ActiveChanged() override { owner_.UpdateButtons(); }
    void DataSetChanged() override { owner_.UpdateButtons(); }
    void DataSetScrolled(int) override { owner_.UpdateButtons(); }
    void EditingChanged() override { owner_.UpdateButtons(); }

   private:
    TDBNavigator& owner_;
  };

  std::array<QToolButton*, kNavigateBtnCount> buttons_{};
  std::array<QAction*, kNavigateBtnCount> actions_{};
  TLink link_;
};

}  // namespace vedrix::qt
