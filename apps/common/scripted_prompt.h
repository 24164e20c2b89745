// TScriptedPrompt: the prompt that tests answer. A test queues the answers
// in the order the program will ask; every question is recorded with its
// texts, so a test checks both what was asked and what happened next. A
// question without a queued answer, or of another kind than the next queued
// answer, raises EUnexpectedPrompt: a program that asks more or other
// questions than the script expects fails the test instead of hanging on a
// dialog.
//
// Thread-compatible: one thread at a time (the program's main thread).
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/common/prompt.h"

namespace vedrix::qt {

class EUnexpectedPrompt : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

enum class TPromptKind : int { pkTaskDialog, pkMessage, pkConfirm, pkInput, pkOpenFiles, pkSaveFile, pkFolder };

// One question as the program asked it.
struct TAskedPrompt {
  TPromptKind Kind = TPromptKind::pkMessage;
  TMessageKind MessageKind = TMessageKind::mkInformation;  // messages and confirmations
  TTaskDialogRequest TaskDialog;                           // task dialogs
  QString Title;   // caption of inputs, file and folder dialogs
  QString Text;    // message, confirmation or input prompt text
  TCommonButtons Buttons = 0;
  TFileRequest File;
};

class TScriptedPrompt : public IPrompt {
 public:
  // ---- The script ----
  void AnswerTaskDialog(int result) { Queue({TPromptKind::pkTaskDialog, result, {}, {}}); }
  void AnswerMessage() { Queue({TPromptKind::pkMessage, mrOk, {}, {}}); }
  void AnswerConfirm(int result) { Queue({TPromptKind::pkConfirm, result, {}, {}}); }
  // Confirms the input with `text`.
  void AnswerInput(const QString& text) { Queue({TPromptKind::pkInput, mrOk, text, {}}); }
  void CancelInput() { Queue({TPromptKind::pkInput, mrCancel, {}, {}}); }
  // An empty list cancels.
  void AnswerOpenFiles(const QStringList& files) { Queue({TPromptKind::pkOpenFiles, mrOk, {}, files}); }
  void AnswerSaveFile(const QString& file) { Queue({TPromptKind::pkSaveFile, mrOk, file, {}}); }
  void AnswerFolder(const QString& folder) { Queue({TPromptKind::pkFolder, mrOk, folder, {}}); }

  // Every question asked so far, in order.
  const std::vector<TAskedPrompt>& Asked() const { return asked_; }
  // Answers queued but not yet asked for.
  std::size_t PendingAnswers() const { return answers_.size(); }

  // ---- IPrompt ----
  int TaskDialog(const TTaskDialogRequest& request) override;
  void Message(TMessageKind kind, const QString& text) override;
  int Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) override;
  bool Input(const QString& caption, const QString& prompt, QString& value) override;
  QStringList OpenFiles(const TFileRequest& request) override;
  QString SaveFile(const TFileRequest& request) override;
  QString ChooseFolder(const QString& title, const QString& initial_folder) override;

 private:
  struct TAnswer {
    TPromptKind Kind;
    int Result;
    QString Text;
    QStringList Files;
  };
  void Queue(TAnswer answer) { answers_.push_back(std::move(answer)); }
  // Records `asked` and takes the next answer, which must be of its kind.
  TAnswer Take(TAskedPrompt asked);

  std::deque<TAnswer> answers_;
  std::vector<TAskedPrompt> asked_;
};

}  // namespace vedrix::qt
