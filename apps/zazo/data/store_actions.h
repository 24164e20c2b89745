// Every action by which zazo writes a stored record, in one list. Each goes
// through StoreRecord (record_store.h) or, for a value typed into a
// data-aware control, through the edit of TMPVTable, which takes the record
// as stored under its lock and refuses it with the "changed meanwhile"
// message when it differs from what the page showed. The two-program test
// of the store actions runs every entry of this list; an action added to
// zazo is added here, and the test then asks for its case.
//
// Not in the list, because no page shows the records they write: making a
// data root, a year's calendar template and its day tables, the database
// update, restore and the service console's statements (each needs
// exclusive access or writes tables nobody has open).
#pragma once

#include <array>
#include <string_view>

namespace zazo {

enum class TStoreAction {
  // ---- The time page: the current day row ----
  DayTyped,                // a value typed or chosen in a day control (times, pauses, remark, check box,
                           // credit factor, target): the edit starts on the record as shown
  DayPickerCleared,        // "x" in a time picker empties its field
  Standardeingabe,         // the model's times and target, the model read as stored
  Tarifurlaub,             // category "Tarifurlaub", leave day 1
  Sonderurlaub,            // category "Sonderurlaub"
  Krankentag,              // category "Krank"
  Feiertag,                // day kind "Feiertag" with the name asked for
  Sondertag,               // day kind "Sondertag" with the name asked for
  Ruecksetzen,             // every entry of the day cleared
  AbwesenheitRuecksetzen,  // the absence cleared
  EingabeWieVortag,        // the previous day's entries copied onto the day shown
  // ---- The year plan ----
  YearPlanLeave,           // a double-click toggles leave, decided from the cell as the plan shows it
  // ---- The options page ----
  Options,                 // the settings row: colours, minimum password length, state, login options
  CalendarChanges,         // "Änderungen eintragen": the typed rows into the template and every day table
  NewYearState,            // the confirmed state stored before a new year is made
  // ---- The employees page ----
  EmployeeTyped,           // a value typed into the employee's controls
  EmployeeResetPassword,   // "Anmelde-Passwort löschen"
  EmployeePicture,         // the chosen picture's file name
  EmployeeAdminFallback,   // the last employee made administrator again
  // ---- The models page ----
  ModelTyped,              // a value typed into the model's controls
  // ---- Dialogs ----
  PasswordChange,          // "Passwort ändern": checked with the minimum length as stored
  PickList,                // the department or workplace list written back
};

struct TStoreActionInfo {
  TStoreAction Action;
  std::string_view Name;
  std::string_view Table;  // the table (or file) the action writes
};

inline constexpr std::array kStoreActions = {
    TStoreActionInfo{TStoreAction::DayTyped, "DayTyped", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::DayPickerCleared, "DayPickerCleared", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Standardeingabe, "Standardeingabe", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Tarifurlaub, "Tarifurlaub", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Sonderurlaub, "Sonderurlaub", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Krankentag, "Krankentag", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Feiertag, "Feiertag", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Sondertag, "Sondertag", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Ruecksetzen, "Ruecksetzen", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::AbwesenheitRuecksetzen, "AbwesenheitRuecksetzen", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::EingabeWieVortag, "EingabeWieVortag", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::YearPlanLeave, "YearPlanLeave", "Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::Options, "Options", "db"},
    TStoreActionInfo{TStoreAction::CalendarChanges, "CalendarChanges", "Y0, Y<Mitarbeiter>"},
    TStoreActionInfo{TStoreAction::NewYearState, "NewYearState", "db"},
    TStoreActionInfo{TStoreAction::EmployeeTyped, "EmployeeTyped", "mitarbeiter"},
    TStoreActionInfo{TStoreAction::EmployeeResetPassword, "EmployeeResetPassword", "mitarbeiter"},
    TStoreActionInfo{TStoreAction::EmployeePicture, "EmployeePicture", "mitarbeiter"},
    TStoreActionInfo{TStoreAction::EmployeeAdminFallback, "EmployeeAdminFallback", "mitarbeiter"},
    TStoreActionInfo{TStoreAction::ModelTyped, "ModelTyped", "modell"},
    TStoreActionInfo{TStoreAction::PasswordChange, "PasswordChange", "mitarbeiter"},
    TStoreActionInfo{TStoreAction::PickList, "PickList", "Listen/*.cbx"},
};

}  // namespace zazo
