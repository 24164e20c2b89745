// The update of a year folder whose settings row (table db) carries a
// schema version of 0 or less: the user is told why and starts it; the
// folder's table files are copied into its "Backup" subfolder, every table
// is checked to be free of other programs, each table gets the column
// LastName, and DBVersion becomes 1.
//
// TDBUpdate is the update without a window: the explanation and every
// message go through the prompt interface, the progress through a
// callback. Run() is the whole dialog: it asks until the update succeeded
// or the user declined it.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/common/prompt.h"

namespace zazo {

// What the data module calls when it connects a year folder that needs the
// update. The connect goes on only when it answers true.
class IDatabaseUpdater {
 public:
  virtual ~IDatabaseUpdater() = default;
  // `folder` ends with a delimiter; `old_version` is db.DBVersion.
  // True when the update ran through.
  virtual bool Run(const std::string& folder, std::int32_t old_version) = 0;
};

class TDBUpdate : public IDatabaseUpdater {
 public:
  // The id the explanation dialog answers for "Update starten".
  static constexpr int kStartButton = 100;

  explicit TDBUpdate(vedrix::qt::IPrompt& prompt) : prompt_(prompt) {}

  // ---- set by the caller ----
  // The year folder, with a trailing delimiter.
  std::string DataBasePath;
  // db.DBVersion as stored (32-bit, so -1 stays -1). Any version of 0 or
  // less is raised to 1 by the script's last step; otherwise the next
  // connect would offer the update again.
  std::int32_t OldVersion = 0;
  // The session the update's tables and statements use (empty: the
  // default session).
  std::string SessionName;
  // Percent done of the running statement.
  std::function<void(std::uint16_t percent_done)> OnProgress;

  // ---- result ----
  // True once the update script ran through.
  bool Erfolgreich = false;

  // The dialog is shown: nothing has succeeded yet.
  void Show() { Erfolgreich = false; }
  // "Update starten": exclusive check, backup copies, the script (nothing
  // is copied while another program still holds a table). Answers
  // Erfolgreich. A backup folder that cannot be created raises
  // vedrix::Exception ("Verzeichnis ... konnte nicht erstellt werden")
  // before anything is copied; every other failure is shown and leaves
  // Erfolgreich False.
  bool Start();
  // True when every table file of the folder opens exclusively; otherwise
  // the first one another program holds is named to the user.
  bool CheckExclusiveAccess();
  // Runs the ALTER steps and the version update. Sets
  // Erfolgreich before the first statement and clears it again when a
  // statement fails (the failure passes on; tables altered so far stay so).
  void RunUpdateScript();

  // The statements of the script, in order, each as its two lines.
  std::vector<std::vector<std::string>> UpdateScript() const;

  // ---- IDatabaseUpdater ----
  bool Run(const std::string& folder, std::int32_t old_version) override;

 private:
  // Copies the folder's .dat, .idx and .blb files into `backup_folder`;
  // false (after telling the user) when one cannot be copied.
  bool BackUp(const std::string& backup_folder);

  vedrix::qt::IPrompt& prompt_;
};

}  // namespace zazo
