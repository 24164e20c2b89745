// The one interface through which a program asks the user anything: the
// task dialog, messages, confirmations, text input, file and folder choice.
// Windows call it and never open a dialog of their own, so that tests answer
// every question by script (TScriptedPrompt) and the programs show real
// dialogs (TWidgetPrompt). Texts are UTF-16 (QString): the programs convert
// the engine's Windows-1252 text at this boundary.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace vedrix::qt {

// The icon of a task dialog, by the codes the programs pass.
enum class TTaskDialogIcon : int { tdiNone = 0, tdiWarning = 1, tdiQuestion = 2, tdiError = 3, tdiInformation = 4 };

// Results of the common buttons (the values a modal dialog answers with);
// custom buttons answer their own ids.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrRetry = 4, mrYes = 6, mrNo = 7, mrClose = 8 };

// A set of common buttons.
enum TCommonButton : std::uint8_t {
  cbOK = 1 << 0,
  cbYes = 1 << 1,
  cbNo = 1 << 2,
  cbCancel = 1 << 3,
  cbRetry = 1 << 4,
  cbClose = 1 << 5,
};
using TCommonButtons = std::uint8_t;

// The result a common button answers with, and its caption.
int CommonButtonResult(TCommonButton button);
QString CommonButtonCaption(TCommonButton button);
// The common buttons in the order a dialog shows them.
std::vector<TCommonButton> CommonButtonsInOrder(TCommonButtons buttons);

struct TTaskDialogButton {
  int Id = 0;        // what the dialog answers when this button is pressed
  QString Caption;
};

struct TTaskDialogRequest {
  TTaskDialogIcon Icon = TTaskDialogIcon::tdiNone;
  QString Title;        // window caption
  QString Instruction;  // the main instruction, shown in bold
  QString Content;      // the text below it
  std::vector<TTaskDialogButton> CustomButtons;
  TCommonButtons CommonButtons = 0;  // none and no custom button: OK alone
};

// What kind of message box a message or confirmation is.
enum class TMessageKind : int { mkInformation, mkWarning, mkError, mkConfirmation };

struct TFileRequest {
  QString Title;
  QString Filter;         // "Datenbanktabelle (*.DAT)|*.DAT": description|pattern pairs
  QString InitialFolder;
  QString FileName;       // the name the dialog starts with (open dialogs)
  QString DefaultExtension;  // without the dot
  bool AllowMultiple = false;
  bool ConfirmOverwrite = false;  // save dialogs
};

class IPrompt {
 public:
  virtual ~IPrompt() = default;
  // Shows the task dialog and answers the id of the button pressed
  // (mrCancel when the dialog was closed without one).
  virtual int TaskDialog(const TTaskDialogRequest& request) = 0;
  // A message with an OK button.
  virtual void Message(TMessageKind kind, const QString& text) = 0;
  // A question with the given buttons (cbYes | cbNo by default); answers
  // the result of the button pressed.
  virtual int Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons = cbYes | cbNo) = 0;
  // A line of text: true with `value` changed when the user confirmed,
  // false with `value` untouched when he cancelled.
  virtual bool Input(const QString& caption, const QString& prompt, QString& value) = 0;
  // Files to open (one unless AllowMultiple) or to save to; empty when
  // cancelled.
  virtual QStringList OpenFiles(const TFileRequest& request) = 0;
  virtual QString SaveFile(const TFileRequest& request) = 0;
  // An existing folder; empty when cancelled.
  virtual QString ChooseFolder(const QString& title, const QString& initial_folder) = 0;
};

// Turns "description|pattern|description|pattern" into the filter list of a
// Qt file dialog ("description (pattern)", ";" between patterns becoming
// blanks). A description that already names its patterns keeps its text.
QStringList FileFilterList(const QString& filter);

}  // namespace vedrix::qt
