// The texts of the dataset framework's errors (Windows-1252 bytes). They are the platform's own
// resource texts and therefore German; "%s" is filled with a name or value.
#pragma once

namespace vedrix::db_messages {

// Texts that the component layer quotes for framework checks.
inline constexpr const char* SFieldNotFound = "Das Feld '%s' wurde nicht gefunden";
inline constexpr const char* SFieldNameMissing = "Feldname fehlt";
// Umlauts are written as single Windows-1252 byte escapes, so the bytes do not depend on the
// encoding of the source file. The literal is split after an escape because a hex escape takes in
// every hex digit that follows it; the compiler joins the pieces again.
inline constexpr const char* SUnknownFieldType = "Typ f\xFC" "r Feld '%s' ist unbekannt";
inline constexpr const char* SDuplicateIndexName = "Doppelter Indexname '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' wurde nicht gefunden";
// The single placeholder takes the whole field list, so the names have to be joined before the
// call.
inline constexpr const char* SNoIndexForFields = "Kein Index f\xFC" "r die Felder '%s' vorhanden";
// Here the split is essential: unsplit, \xDF and the letter e would read as the one escape \xDFe,
// which does not fit a char.
inline constexpr const char* SInvalidFieldSize = "Ung\xFC" "ltige Feldgr\xF6" "\xDF" "e";
inline constexpr const char* SRecordChanged =
    "Datensatz nicht gefunden oder von einem anderen Benutzer ge\xE4" "ndert";

// The framework's own checks.
inline constexpr const char* SDataSetClosed = "Operation bei geschlossener Datenmenge nicht m\xF6" "glich";
// The letter f is a hex digit too: unsplit, \xF6ff would be one oversized escape.
inline constexpr const char* SDataSetOpen = "Operation bei ge\xF6" "ffneter Datenmenge nicht m\xF6" "glich";
inline constexpr const char* SDataSetEmpty = "Operation bei leerer Datenmenge nicht m\xF6" "glich";
inline constexpr const char* SDataSetReadOnly = "Eine schreibgesch\xFC" "tzte Datenmenge kann nicht ge\xE4" "ndert werden";
inline constexpr const char* SNotEditing = "Datenmenge ist nicht im Bearbeitungs- oder Einf\xFC" "gemodus";
inline constexpr const char* SFieldRequired = "Feld '%s' muss einen Wert haben";
inline constexpr const char* SFieldReadOnly = "Feld '%s' kann nicht ge\xE4" "ndert werden";
inline constexpr const char* SDuplicateFieldName = "Doppelter Feldname '%s'";
// Two arguments in fixed order, field name and then type name. Swapped ones still compile and give
// a wrong sentence, and a missing one leaves a gap without an error.
inline constexpr const char* SFieldAccessError = "Feld '%s' kann nicht als Typ %s gelesen oder geschrieben werden";
inline constexpr const char* SNotSupported = "Funktion wird von dieser Datenmenge nicht unterst\xFC" "tzt";
inline constexpr const char* SNoBlobStream = "Feld '%s' ist kein BLOB-Feld";
inline constexpr const char* SLookupInfoError = "Lookup-Information f\xFC" "r Feld '%s' ist unvollst\xE4" "ndig";
inline constexpr const char* SCircularDataLink = "Zirkul\xE4" "re Datenverkn\xFC" "pfungen sind nicht erlaubt";
inline constexpr const char* SNotConnected = "Keine Verbindung zur Datenbank";
inline constexpr const char* SParameterNotFound = "Parameter '%s' nicht gefunden";

// The data provider's texts.
inline constexpr const char* SNoProviderSupport = "Die Datenmenge bietet keine Provider-Schnittstelle";
inline constexpr const char* SProviderSQLNotSupported = "SQL wird von dieser Datenmenge nicht unterst\xFC" "tzt";
inline constexpr const char* SProviderExecuteNotSupported = "Ausf\xFC" "hren wird von dieser Datenmenge nicht unterst\xFC" "tzt";
inline constexpr const char* SNoTableName = "Tabellenname f\xFC" "r die Aktualisierung fehlt";
inline constexpr const char* SDeltaRowNotFound = "Die Zeile %s gibt es im Delta nicht";

// Conversion errors of field values.
inline constexpr const char* SInvalidIntegerValue = "'%s' ist kein g\xFC" "ltiger Integerwert f\xFC" "r Feld '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' ist kein g\xFC" "ltiger Gleitkommawert f\xFC" "r Feld '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' ist kein g\xFC" "ltiger boolescher Wert f\xFC" "r Feld '%s'";
inline constexpr const char* SInvalidDateValue = "'%s' ist kein g\xFC" "ltiges Datum f\xFC" "r Feld '%s'";
inline constexpr const char* SInvalidTimeValue = "'%s' ist keine g\xFC" "ltige Zeit f\xFC" "r Feld '%s'";
inline constexpr const char* SInvalidDateTimeValue = "'%s' ist kein g\xFC" "ltiges Datum mit Zeit f\xFC" "r Feld '%s'";
// Four arguments in the order value, field, lower bound, upper bound, with numbers passed as text
// because FormatDbMessage takes only strings: 300, Alter, 0 and 255 end in "Der erlaubte Bereich
// ist 0 bis 255".
inline constexpr const char* SFieldRangeError =
    "%s ist kein g\xFC" "ltiger Wert f\xFC" "r Feld '%s'. Der erlaubte Bereich ist %s bis %s";
// Field first and limit second, unlike the conversion texts above.
inline constexpr const char* STextTooLong = "Der Text ist zu lang f\xFC" "r Feld '%s' (h\xF6" "chstens %s Zeichen)";
inline constexpr const char* SInvalidGuid = "'%s' ist keine g\xFC" "ltige GUID f\xFC" "r Feld '%s'";

// Words for boolean values when a field names none of its own.
inline constexpr const char* STextTrue = "Wahr";
inline constexpr const char* STextFalse = "Falsch";

}  // namespace vedrix::db_messages
