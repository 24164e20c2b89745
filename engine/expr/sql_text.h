// SQL vocabulary texts of the engine: string literals for generated SQL, the
// SQL type names of field definitions and the words of query plans.
//
// Guarantees: QuoteSQLText gives a literal that reads back as exactly the
// original bytes, control characters included (they join the literal by
// their decimal code).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/token.h"
#include "engine/lib/field_types.h"

namespace vedrix {

// How a source table joins the one before it in a query (query model and
// plans). jtFullOuter is never produced by the SQL parser.
enum TJoinType : std::uint8_t { jtNone = 0, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

// How a merge partner joins the query before it.
enum TMergeType : std::uint8_t {
  mtNone = 0, mtUnion, mtUnionAll, mtIntersect, mtIntersectAll, mtExcept, mtExceptAll,
};

// Text as an SQL string literal: an opening "'", every "'" doubled, every
// character below 32 written as '+#<decimal code>+' between a closing and a
// reopening quote, every other character unchanged, a closing "'".
// "a<CR>b" gives 'a'+#13+'b'; the empty text gives ''.
std::string QuoteSQLText(std::string_view Text);

// The SQL type name of a field: string CHAR(n) / WIDECHAR(n) / GUID /
// VARCHAR(n) with n = DataSize - 1, DATE, MEMO / GRAPHIC / BLOB, BOOLEAN,
// SMALLINT, AUTOINC / INTEGER, MONEY / FLOAT, DECIMAL(0,<decimals>),
// BYTES(<size>), TIME, TIMESTAMP, WORD, VARBYTES(<size>), LARGEINT; the empty
// text for any other type.
std::string DataTypeToSQLText(TEngineDataType DataType, TEngineSubType SubType,
                              std::int32_t DataSize, std::int32_t DataDecimals);

// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED" or "OPTIMIZED".
std::string OptimizeLevelToText(TOptimizeLevel Level);

// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"; the empty text for the
// other join types.
std::string JoinTypeToText(TJoinType JoinType);

// "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL";
// the empty text for mtNone.
std::string MergeTypeToText(TMergeType MergeType);

}  // namespace vedrix
