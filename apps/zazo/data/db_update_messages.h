// The German texts of the database update (UTF-8).
#pragma once

#include <string_view>

namespace zazo {

// Each text is a view of a string literal, so it stays valid for the whole run and every including
// source shares one object.
inline constexpr std::string_view SUpdateCaption = "Automatisches Datenbank-Update";
// The compiler joins the pieces with nothing between them, so each one ends in its own blank:
// without it "Programm " and "nicht" would run together. The \r\n pairs are the only line breaks
// in the text.
inline constexpr std::string_view SUpdateExplanation =
    "Ihre Datenbank-Version ist nicht kompatibel mit dieser Programm-Version. Ohne ein Update ist das Programm "
    "nicht einsatzbereit. Bitte schließen Sie zuvor alle weiteren Programme (auch innerhalb des Netzwerkes), die "
    "auf die Datenbank zugreifen.\r\nIhre Daten bleiben erhalten! \r\nBevor Sie diese Aktion starten, sollten Sie "
    "unbedingt eine Datensicherung der Datenbank erstellen, da Komplikationen nie ganz ausgeschlossen werden "
    "können. Das Ausführen des Updates geschieht auf ihre eigene Verantwortung.";
inline constexpr std::string_view SUpdateProgressLabel = "Update-Fortschritt:";
inline constexpr std::string_view SUpdateStart = "Update starten";
inline constexpr std::string_view SUpdateCancel = "Update nicht starten und Programm verlassen";

// "Verzeichnis <folder> konnte nicht erstellt werden"
inline constexpr std::string_view SBackupFolderBefore = "Verzeichnis ";
// The leading blank separates the folder from the verb, as the folder itself is put in bare.
inline constexpr std::string_view SBackupFolderAfter = " konnte nicht erstellt werden";
// A backup copy that failed stops the update before anything changes.
inline constexpr std::string_view SBackupCopyFailed =
    "Die Datei \"%s\" konnte nicht gesichert werden. Das Update wurde nicht gestartet.";
// The single %s takes the file's name between the quotes; a reworded text must keep exactly one.
inline constexpr std::string_view SNotExclusive =
    "Die Datei \"%s\" konnte nicht exklusiv geöffnet werden, da sie noch von einer Anwendung geöffnet ist. Der "
    "Prozess kann nicht durchgeführt werden.";
inline constexpr std::string_view SUpdateDone = "Das Datenbankupdate wurde erfolgreich beendet.";

}  // namespace zazo
