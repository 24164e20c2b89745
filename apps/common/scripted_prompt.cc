// The scripted prompt: records each question and hands out the queued answer.
#include "apps/common/scripted_prompt.h"

namespace vedrix::qt {

namespace {

// Names a kind for the exception texts in Take; a value outside the enumeration falls through to
// "?".
const char* KindName(TPromptKind kind) {
  switch (kind) {
    case TPromptKind::pkTaskDialog: return "task dialog";
    case TPromptKind::pkMessage: return "message";
    case TPromptKind::pkConfirm: return "confirmation";
    case TPromptKind::pkInput: return "input";
    case TPromptKind::pkOpenFiles: return "open-file dialog";
    case TPromptKind::pkSaveFile: return "save-file dialog";
    case TPromptKind::pkFolder: return "folder dialog";
  }
  return "?";
}

}  // namespace

// Every IPrompt method passes through here. The question is recorded before the queue is checked,
// so Asked() also holds the one that raised the exception.
TScriptedPrompt::TAnswer TScriptedPrompt::Take(TAskedPrompt asked) {
  TPromptKind kind = asked.Kind;
  // Kind and text are copied out first because `asked` is moved from on the next line. A task
  // dialog has no Text of its own, so its instruction identifies it.
  QString text = asked.Kind == TPromptKind::pkTaskDialog ? asked.TaskDialog.Instruction : asked.Text;
  asked_.push_back(std::move(asked));
  if (answers_.empty()) {
    throw EUnexpectedPrompt(std::string("unexpected ") + KindName(kind) + ": " + text.toStdString());
  }
  // On a mismatch the queued answer is not removed, so PendingAnswers() still counts it.
  if (answers_.front().Kind != kind) {
    throw EUnexpectedPrompt(std::string("expected a ") + KindName(answers_.front().Kind) + ", the program asked a " +
                            KindName(kind) + ": " + text.toStdString());
  }
  TAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

int TScriptedPrompt::TaskDialog(const TTaskDialogRequest& request) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkTaskDialog;
  asked.TaskDialog = request;
  return Take(std::move(asked)).Result;
}

void TScriptedPrompt::Message(TMessageKind kind, const QString& text) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkMessage;
  asked.MessageKind = kind;
  asked.Text = text;
  asked.Buttons = cbOK;
  // The answer carries nothing to return, but one must still be queued with AnswerMessage, or Take
  // throws.
  Take(std::move(asked));
}

int TScriptedPrompt::Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkConfirm;
  asked.MessageKind = kind;
  asked.Text = text;
  asked.Buttons = buttons;
  return Take(std::move(asked)).Result;
}

bool TScriptedPrompt::Input(const QString& caption, const QString& prompt, QString& value) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkInput;
  asked.Title = caption;
  asked.Text = prompt;
  TAnswer answer = Take(std::move(asked));
  // Only mrOk writes to `value`; CancelInput queues mrCancel, which leaves the caller's text as it
  // was.
  if (answer.Result != mrOk) return false;
  value = answer.Text;
  return true;
}

QStringList TScriptedPrompt::OpenFiles(const TFileRequest& request) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkOpenFiles;
  asked.Title = request.Title;
  asked.File = request;
  QStringList files = Take(std::move(asked)).Files;
  // By now the question is recorded and its answer used up; the exception concerns the script's
  // answer, not the program's question.
  if (!request.AllowMultiple && files.size() > 1) {
    throw EUnexpectedPrompt("the script chose several files in a single-file dialog");
  }
  return files;
}

QString TScriptedPrompt::SaveFile(const TFileRequest& request) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkSaveFile;
  asked.Title = request.Title;
  asked.File = request;
  // The result is not looked at: an empty file name is how a script cancels, as with ChooseFolder.
  return Take(std::move(asked)).Text;
}

QString TScriptedPrompt::ChooseFolder(const QString& title, const QString& initial_folder) {
  TAskedPrompt asked;
  asked.Kind = TPromptKind::pkFolder;
  asked.Title = title;
  // The start folder is kept in the file request, the one place a recorded question has for it.
  asked.File.InitialFolder = initial_folder;
  return Take(std::move(asked)).Text;
}

}  // namespace vedrix::qt
