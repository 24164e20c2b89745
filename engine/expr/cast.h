// CastExpTokenValue: stores the value of an evaluated node in the type of
// another node. The evaluator uses it for CAST, IF, IFNULL, COALESCE and CASE
// results.
#pragma once

#include "engine/expr/token.h"

namespace vedrix {

// Source NULL: target becomes NULL (a BLOB target with size 1), its whole
// value buffer zero-filled, so no byte of an earlier value stays behind. A BLOB on either side: a string target takes the
// first min(source size, target size) bytes with a zero last byte, any other
// target takes the source's size and bytes. Otherwise the value is converted
// (ConvertFieldValue) in a 513-byte work area and the first target-size bytes
// are stored (at most 513; a string target ends with a zero byte); a failed
// conversion makes the target NULL with its whole buffer zero-filled. A boolean target is
// normalised to 0 or 1 in every case. IsNull is set only for the NULL cases.
void CastExpTokenValue(TExpToken& target, const TExpToken& source);

}  // namespace vedrix
