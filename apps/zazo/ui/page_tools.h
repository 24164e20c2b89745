// What the pages share: the way a command runs (a refusal that was already
// explained ends it silently, any other failure is shown), and the way a
// picture is shown.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

class QComboBox;
class QLabel;
class QPixmap;

#include "apps/common/prompt.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_module.h"

namespace zazo::ui {

// Shows `error` as an error message through `prompt`.
void ShowError(vedrix::qt::IPrompt& prompt, const std::exception& error);

// Runs `command`; a silent abort ends it, any other exception is shown as
// an error message through `prompt`. True when the command ran through.
bool RunCommand(vedrix::qt::IPrompt& prompt, const std::function<void()>& command);

// Calls `slot` with `args` when it takes them, else with none (a slot that
// ignores its signal's arguments).
template <typename Slot, typename... Args>
void CallSlot(const Slot& slot, Args&&... args) {
  if constexpr (std::is_invocable_v<const Slot&, Args...>) {
    slot(std::forward<Args>(args)...);
  } else {
    slot();
  }
}

// `slot` as a connection runs it: through RunCommand, with the signal's
// arguments when it takes them, else with none. Every slot and handler of
// the pages and dialogs that reaches the data module, a file or a seam runs
// so, since Qt's event loop cannot carry an exception: a refusal already
// shown (another program deleted the shown employee, the day rule said no)
// ends the action quietly, and any other failure is shown and ends only the
// action, never the program.
template <typename Slot>
auto Guarded(vedrix::qt::IPrompt& prompt, Slot slot) {
  return [&prompt, slot = std::move(slot)]<typename... Args>(Args&&... args) -> void
           requires(std::is_invocable_v<const Slot&, Args...> || std::is_invocable_v<const Slot&>)
  {
    RunCommand(prompt, [&] { CallSlot(slot, std::forward<Args>(args)...); });
  };
}

// Adds every row of `table`, in its order and read through a view of its
// own, to `box`: the field `name_field` as text, `id_field` as data.
void AddRowChoices(Tdm& dm, TZazoTable& table, QComboBox& box, const char* name_field, const char* id_field);

// Shows `picture` in `label` scaled to the label's size, keeping its
// proportions; a null picture empties the label.
void ShowScaledPicture(QLabel& label, const QPixmap& picture);

// UTF-8 text as Qt text.
using vedrix::qt::Utf8;

}  // namespace zazo::ui
