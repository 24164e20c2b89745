// The German texts through which the time-recording program's tables explain
// engine errors to the user. UTF-8; they reach the prompt as UTF-16.
#pragma once

#include <string_view>

namespace zazo {

// Opening a table.
inline constexpr std::string_view STableNotFound = "Die Tabelle %s wurde nicht gefunden, öffnen nicht möglich!";

// Editing a record failed.
inline constexpr std::string_view SEditRecordLocked =
    "Der Datensatz den Sie gerade bearbeiten ist derzeit gesperrt, möchten Sie es nochmal probieren?";
inline constexpr std::string_view STableLocked =
    "Die Tabelle die Sie gerade bearbeiten ist derzeit gesperrt, möchten Sie es nochmal probieren?";
inline constexpr std::string_view SEditRecordChanged =
    "Der Datensatz den Sie gerade bearbeiten hat sich zwischenzeitlich durch eine Bearbeitung geändert, er wird "
    "nun neu eingelesen.";

// Deleting a record failed.
inline constexpr std::string_view SDeleteRecordLocked =
    "Der Datensatz den Sie löschen wollen ist derzeit gesperrt, möchten Sie es nochmal probieren?";
inline constexpr std::string_view SDeleteRecordChanged =
    "Der Datensatz den Sie löschen wollen hat sich zwischenzeitlich durch eine Bearbeitung geändert, er wird nun "
    "neu eingelesen. Wenn Sie immer noch löschen wollen starten Sie die Lösch-Operation erneut.";

// Posting a record failed.
inline constexpr std::string_view SPostKeyViolation =
    "Ein Datensatz mit den selben Schlüsselwerten existiert bereits, bitte ändern Sie den Datensatz, um die "
    "Schlüsselwerte eindeutig (nur einmal vorkommend) zu machen.";
// "Das Feld "label" darf nicht leer sein, bitte machen Sie eine gültige Eingabe und speichern Sie dann."
inline constexpr std::string_view SPostRequiredBefore = "Das Feld \"";
inline constexpr std::string_view SPostRequiredAfter =
    "\" darf nicht leer sein, bitte machen Sie eine gültige Eingabe und speichern Sie dann.";
// "Die Eingabe, die Sie für das Feld "label" gemacht haben, ist ungültig. ..."
inline constexpr std::string_view SPostRangeBefore = "Die Eingabe, die Sie für das Feld \"";
inline constexpr std::string_view SPostRangeAfter =
    "\" gemacht haben, ist ungültig. Bitte ändern Sie Ihre Eingabe entsprechend ab.";
inline constexpr std::string_view SPostTableLocked =
    "Die Datenbank der Sie einen Datensatz hinzufügen wollen ist derzeit gesperrt, möchten Sie es nochmal "
    "probieren?";
inline constexpr std::string_view SPostRecordChanged =
    "Der Datensatz den Sie gerade bearbeiten hat sich zwischenzeitlich durch eine Bearbeitung geändert, brechen "
    "Sie Ihre Bearbeitung ab und aktualisieren Sie die Daten (über Navigator).";

// Exclusive access, emptying a table and deleting detail records.
inline constexpr std::string_view SNotExclusiveBefore = "Die Datei  \"";
inline constexpr std::string_view SNotExclusiveAfter =
    "\"  ist nicht im exklusiven Zugriff, Vorgang muß abgebrochen werden!";
inline constexpr std::string_view SDeleteAllFailed =
    "Beim Leeren der Tabelle ist ein Fehler aufgetreten. Es wurde kein Datensatz gelöscht.";
inline constexpr std::string_view SDeleteDetailsLocked =
    "Löschen nicht möglich! Datensatz ist durch einen anderen Anwender gesperrt.";
inline constexpr std::string_view SDeleteDetailsUnknown = "Ein unbekannter Datenbankfehler ist aufgetreten!";

}  // namespace zazo
