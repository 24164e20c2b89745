// The value of a BLOB field as an expression sees it: filters, the SQL
// engine's column reads and the computed fields of a record read a memo or
// BLOB column whole into the column's node, through the cursor the record
// belongs to, local or remote.
//
// Thread-compatible: one thread at a time (the cursor's session's).
#pragma once

#include <cstdint>

namespace vedrix {

class TCursorInterface;
class TExpToken;
struct TFieldDefinition;

// Reads the BLOB field Field (a stored field definition of Cursor's table)
// of RecordBuffer, a record of Cursor (RecordSize bytes of its layout), into
// Token: its null flag, and as value the whole BLOB (a memo as its text up
// to its first zero byte, with a terminating zero), the size the value's.
// A null memo is an empty text (size 1, a zero byte), any other null BLOB
// has size 0. The record buffer is not changed: a remote cursor opens the
// BLOB on a copy (read-only, as a system BLOB, freed at once); a local
// cursor reads the chain, or the buffer the record holds open, directly,
// without the change detection of an operation of its own.
void ReadBlobIntoToken(TCursorInterface& Cursor, const TFieldDefinition& Field,
                       const std::uint8_t* RecordBuffer, TExpToken& Token);

}  // namespace vedrix
