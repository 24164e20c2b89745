// SQL vocabulary texts of the engine (see sql_text.h).
#include "engine/expr/sql_text.h"

namespace vedrix {

// Turns engine values and type, plan, join and merge codes into SQL text, working from the
// arguments alone with no shared state. The literal quoter walks its input once, byte by byte,
// doubling quotes and stepping outside the literal for control characters. The other functions map
// a code to fixed words through a switch, and the field type one also fills in sizes or decimals.
// A code with no words of its own yields an empty string rather than an error, so callers must be
// ready for one.
std::string QuoteSQLText(std::string_view Text) {
  std::string result;
  result.reserve(Text.size() + 2);
  result.push_back('\'');
  for (char c : Text) {
    // Plain char may be signed; without the cast a byte from 128 up could turn negative and pass
    // the control character test.
    const auto code = static_cast<unsigned char>(c);
    if (c == '\'') {
      result.append("''");
    } else if (code < 32) {
      // The literal is closed and reopened for each control character separately, so CR LF between
      // a and b gives 'a'+#13+''+#10+'b'.
      result.append("'+#");
      result.append(std::to_string(code));
      result.append("+'");
    } else {
      result.push_back(c);
    }
  }
  result.push_back('\'');
  return result;
}

std::string DataTypeToSQLText(TEngineDataType DataType, TEngineSubType SubType,
                              std::int32_t DataSize, std::int32_t DataDecimals) {
  switch (DataType) {
    case dtSTRING:
      if (SubType == stGUID) return "GUID";
      // String sizes count one more than the declared length: DataSize 21 gives CHAR(20). The byte
      // types below print DataSize unchanged.
      if (SubType == stFIXED) return "CHAR(" + std::to_string(DataSize - 1) + ")";
      if (SubType == stWIDE) return "WIDECHAR(" + std::to_string(DataSize - 1) + ")";
      return "VARCHAR(" + std::to_string(DataSize - 1) + ")";
    case dtDATE:
      return "DATE";
    case dtBLOB:
      if (SubType == stMEMO) return "MEMO";
      if (SubType == stGRAPHIC) return "GRAPHIC";
      return "BLOB";
    case dtBOOLEAN:
      return "BOOLEAN";
    case dtSMALLINT:
      return "SMALLINT";
    case dtINTEGER:
      return SubType == stAUTOINC ? "AUTOINC" : "INTEGER";
    case dtFLOAT:
      return SubType == stMONEY ? "MONEY" : "FLOAT";
    case dtBCD:
      return "DECIMAL(0," + std::to_string(DataDecimals) + ")";
    case dtBYTES:
      return "BYTES(" + std::to_string(DataSize) + ")";
    case dtTIME:
      return "TIME";
    case dtTIMESTAMP:
      return "TIMESTAMP";
    case dtWORD:
      return "WORD";
    case dtVARBYTES:
      return "VARBYTES(" + std::to_string(DataSize) + ")";
    case dtLARGEINT:
      return "LARGEINT";
    default:
      return {};
  }
}

std::string OptimizeLevelToText(TOptimizeLevel Level) {
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  return {};
}

std::string JoinTypeToText(TJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    default: return {};
  }
}

std::string MergeTypeToText(TMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return {};
  }
}

}  // namespace vedrix
