// Preparation and execution of the statements that act on one table as a
// whole: CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX, DROP TABLE,
// RENAME TABLE, EMPTY TABLE, OPTIMIZE TABLE, EXPORT TABLE, IMPORT TABLE,
// VERIFY TABLE, REPAIR TABLE and UPGRADE TABLE (statement kinds 5-17). Each
// maps to one operation of the table's cursor, whose progress, stepped
// progress, data-lost and log reports reach the statement's callbacks.
//
// IF EXISTS makes a statement do nothing when its table is missing, IF NOT
// EXISTS (CREATE TABLE) when it is there. When the statement serves a client
// of the database server, EXPORT and IMPORT may only use files inside the
// database's folder.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include "engine/sql/data_query.h"

namespace vedrix {

// REQUIRES: Query is parsed and of kind 5-17. Creates the target table's
// cursor object and, for CREATE TABLE, ALTER TABLE and CREATE INDEX, the
// field and index definitions (CREATE INDEX and ALTER TABLE read the
// table's structure, opening it exclusively for the moment). Errors of the
// definitions are prepare errors (11949 with position).
void PrepareDefinitionQuery(TDataQuery& Query);

// REQUIRES: PrepareDefinitionQuery succeeded. Runs the statement's table
// operation through the target cursor held in `Outcome` (the query's own
// outcome), reading the prepared query only; RowsAffected is the former row count for EMPTY TABLE, the
// records handled for EXPORT and IMPORT, the optimisation's count for
// OPTIMIZE TABLE, else 0. Cursors opened here are closed again, also on
// failure.
void ExecuteDefinitionQuery(const TDataQuery& Query, TQueryOutcome& Outcome);

}  // namespace vedrix
