// The process-wide objects of the component layer and the engine component.
//
// TVEDRIXGlobals is created first in main (or in a test) and destroyed
// last: it creates the engine component `Engine` (and with it the engine
// instance and the engine core) and the default session `Session`, named
// "Default". Nothing of the component layer works before it exists; a second
// one at the same time is refused; it may be created and destroyed again.
//
// TVEDRIXEngine is a face of the one engine instance: every engine
// component shares it, counted; the last one to go frees the instance, which
// stops the engine. It also offers the SQL literal conversions
// (sql_literals.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/sql_literals.h"

namespace vedrix {

class IPasswordPrompt;
class TVEDRIXSession;

class TVEDRIXEngine {
 public:
  // REQUIRES: the process-wide objects exist. Creates the engine instance
  // when no engine component holds one.
  TVEDRIXEngine();
  ~TVEDRIXEngine();
  TVEDRIXEngine(const TVEDRIXEngine&) = delete;
  TVEDRIXEngine& operator=(const TVEDRIXEngine&) = delete;

  // Every setting and event of the engine lives on the instance.
  TVEDRIXEngineInstance& Instance() const;
  TVEDRIXEngineInstance* operator->() const { return &Instance(); }

  bool Active() const { return Instance().Active(); }
  void SetActive(bool value) { Instance().SetActive(value); }
  std::string EngineVersion() const { return Instance().EngineVersion(); }
  int SessionCount() const { return Instance().SessionCount(); }
  TVEDRIXSession* FindSession(const std::string& name) const { return Instance().FindSession(name); }
  void GetSessionNames(std::vector<std::string>& list) const { Instance().GetSessionNames(list); }
  // The session of that name, else a new one owned by the process-wide
  // objects; activated in both cases.
  TVEDRIXSession* OpenSession(const std::string& name) const;

  // SQL literal conversions.
  static std::string QuotedSQLStr(const std::string& value) { return vedrix::QuotedSQLStr(value); }
  static std::string DateToAnsiStr(TDateTime value) { return vedrix::DateToAnsiStr(value); }
  static std::string TimeToAnsiStr(TDateTime value, bool military) {
    return vedrix::TimeToAnsiStr(value, military);
  }
  static std::string DateTimeToAnsiStr(TDateTime value, bool military) {
    return vedrix::DateTimeToAnsiStr(value, military);
  }
  static TDateTime AnsiStrToDate(const std::string& value) { return vedrix::AnsiStrToDate(value); }
  static TDateTime AnsiStrToTime(const std::string& value) { return vedrix::AnsiStrToTime(value); }
  static TDateTime AnsiStrToDateTime(const std::string& value) {
    return vedrix::AnsiStrToDateTime(value);
  }
  static std::string BooleanToAnsiStr(bool value) { return vedrix::BooleanToAnsiStr(value); }
  static bool AnsiStrToBoolean(const std::string& value) { return vedrix::AnsiStrToBoolean(value); }
  static std::string FloatToAnsiStr(double value) { return vedrix::FloatToAnsiStr(value); }
  static double AnsiStrToFloat(const std::string& value) { return vedrix::AnsiStrToFloat(value); }
  static std::string CurrToAnsiStr(Currency value) { return vedrix::CurrToAnsiStr(value); }
  static Currency AnsiStrToCurr(const std::string& value) { return vedrix::AnsiStrToCurr(value); }
};

class TVEDRIXGlobals {
 public:
  // Refuses a second live object with EDatabaseError.
  TVEDRIXGlobals();
  // Stops the engine, frees the default session and the sessions it owns,
  // then the engine component (and the instance when no other engine
  // component lives).
  ~TVEDRIXGlobals();
  TVEDRIXGlobals(const TVEDRIXGlobals&) = delete;
  TVEDRIXGlobals& operator=(const TVEDRIXGlobals&) = delete;

  // The live object; EDatabaseError when none exists.
  static TVEDRIXGlobals& Current();
  static bool Exists();

  TVEDRIXEngine& Engine() { return *engine_; }
  TVEDRIXSession& Session() { return *session_; }
  TVEDRIXSession& DefaultSession() { return *session_; }
  // EDatabaseError when no engine component holds the instance any more.
  TVEDRIXEngineInstance& EngineInstance();

  // The program's password dialog (not owned); nullptr: none.
  IPasswordPrompt* PasswordPrompt() const { return password_prompt_; }
  void SetPasswordPrompt(IPasswordPrompt* prompt) { password_prompt_ = prompt; }

 private:
  friend class TVEDRIXEngine;

  std::unique_ptr<TVEDRIXEngineInstance> instance_;
  int engine_count_ = 0;
  IPasswordPrompt* password_prompt_ = nullptr;
  std::unique_ptr<TVEDRIXEngine> engine_;
  std::unique_ptr<TVEDRIXSession> session_;
  std::vector<std::unique_ptr<TVEDRIXSession>> opened_sessions_;
};

}  // namespace vedrix
