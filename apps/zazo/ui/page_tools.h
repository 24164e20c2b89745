// What the pages share: the way a command runs (a refusal that was already
// explained ends it silently, any other failure is shown), and the way a
// picture is shown.
#pragma once

#include <exception>
#include <functional>
#include <string>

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

// Adds every row of `table`, in its order and read through a view of its
// own, to `box`: the field `name_field` as text, `id_field` as data.
void AddRowChoices(Tdm& dm, TZazoTable& table, QComboBox& box, const char* name_field, const char* id_field);

// Shows `picture` in `label` scaled to the label's size, keeping its
// proportions; a null picture empties the label.
void ShowScaledPicture(QLabel& label, const QPixmap& picture);

// UTF-8 text as Qt text.
using vedrix::qt::Utf8;

}  // namespace zazo::ui
