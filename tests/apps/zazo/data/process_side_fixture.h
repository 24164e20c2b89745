// Shared pieces of the time-recording data layer's tests: a scratch folder,
// one process's engine objects (globals, a database "Main" on a folder,
// short lock waits so that a refused lock answers at once), and a prompt
// that runs a step of the test when a given question is asked, so that a
// second process can let go of a record exactly while the user is asked
// whether to try again.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "apps/common/scripted_prompt.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"

namespace zazo::testing {
using namespace vedrix;

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zazo_data_XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~TScratchDir() {
    std::error_code ec;
    // Read-only folders a test made must not stop the clean-up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  // The folder, without a trailing delimiter.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The engine objects of one process. Build it only after every child
// process of the test has been forked: a child makes its own.
struct TProcessSide {
  explicit TProcessSide(const std::string& folder, TLockProtocol protocol = TLockProtocol::lpPessimistic) {
    globals.Session().SetLockRetryCount(1);
    globals.Session().SetLockWaitTime(5);
    globals.Session().SetLockProtocol(protocol);
    db.SetDatabaseName("Main");
    db.SetDirectory(folder);
  }
  // Opens `table` on the table `name` of this side's database.
  void OpenTable(TVEDRIXTable& table, const std::string& name) {
    table.SetDatabaseName("Main");
    table.SetTableName(name);
    table.Open();
  }
  TVEDRIXGlobals globals;
  TVEDRIXDatabase db;
};

// A scripted prompt that calls `hook` with the question's number (0 for the
// first) before it answers; the test lets another process move there.
class THookedPrompt : public qt::TScriptedPrompt {
 public:
  std::function<void(std::size_t asked_before)> hook;

  int Confirm(qt::TMessageKind kind, const QString& text, qt::TCommonButtons buttons) override {
    RunHook();
    return TScriptedPrompt::Confirm(kind, text, buttons);
  }
  void Message(qt::TMessageKind kind, const QString& text) override {
    RunHook();
    TScriptedPrompt::Message(kind, text);
  }
  int TaskDialog(const qt::TTaskDialogRequest& request) override {
    RunHook();
    return TScriptedPrompt::TaskDialog(request);
  }

  // The texts of every question so far, as UTF-8.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const qt::TAskedPrompt& asked : Asked()) {
      const QString& text = asked.Kind == qt::TPromptKind::pkTaskDialog ? asked.TaskDialog.Instruction : asked.Text;
      texts.push_back(text.toStdString());
    }
    return texts;
  }

 private:
  void RunHook() {
    if (hook) hook(Asked().size());
  }
};

}  // namespace zazo::testing
