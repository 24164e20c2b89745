// Packed form of an expression tree: how a filter travels from a remote cursor
// to the server and how expression columns travel back with a result set.
//
// Each node is 19 items, each an Int32 little-endian length followed by that
// many bytes, 111 + L + F + D bytes in all (L literal, F field name, D data
// size); the nodes lie in pre-order (node, Left sub-tree, Right sub-tree,
// arguments in order). The reader trusts nothing: every length, count, offset
// and the nesting depth is checked, and damaged input raises an engine error
// instead of reading out of bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lib/error_codes.h"
#include "engine/expr/token.h"

namespace vedrix {

// Fixed part of one packed node: 19 length words and 35 bytes of fixed items.
inline constexpr std::int32_t kPackedNodeFixedSize = 111;
// Deepest tree the reader accepts.
inline constexpr std::int32_t kMaxPackedTreeDepth = 32768;
// Raised for a packed tree that is truncated or damaged (the same code the
// session raises for a reply item running past the reply's end).
inline constexpr TEngineErrorCode kPackedTreeError = VEDRIX_UNCOMPRESS;
// Engine version of the newest peer that needs the old node-kind numbers.
inline constexpr std::int32_t kLastOldExpTokenTypeVersion = 40500;

// Size of `node` alone in the packed form.
std::int64_t GetTotalPackSize(const TExpToken& node);

// Packs the tree rooted at `root` into `buffer` (cleared first) and returns the
// packed size; nullptr gives 0 and an empty buffer. Writes the pack offsets
// into the nodes. Raises kPackedTreeError when the tree cannot be represented
// (an empty argument slot, or a size beyond Int32).
std::int32_t PackExpTokenTree(TExpToken* root, std::vector<std::uint8_t>& buffer);

// Rebuilds a tree from `size` bytes at `data` starting at position 0, stores it
// in `root` and returns the position after it; nullptr data or size 0 gives 0
// and no tree. Raises kPackedTreeError for damaged or truncated input; nothing
// is kept then. Besides every length, count and offset, each node's kind must
// exist in the numbering of the sender (`old_peer_numbering` for peers of
// version 4.05 and older, whose trees the caller decodes afterwards with
// DecodeExpTokenTypes), its operator must exist, a unary node must have its
// operand, a binary or compare node both operands, an extended binary node at
// least two arguments, and no argument slot may be empty. Such a tree can be
// walked without meeting a missing operand.
std::int32_t UnpackExpTokenTree(const std::uint8_t* data, std::size_t size, TExpTokenPtr& root,
                                bool old_peer_numbering = false);

// Node-kind renumbering for peers of engine version 4.05 and older, in place.
// Encode: 4 -> 12, 5 -> 4, 6 -> 5, 7 -> 6, 8 -> 10. Decode: the reverse.
void EncodeExpTokenTypes(TExpToken* root);
void DecodeExpTokenTypes(TExpToken* root);

}  // namespace vedrix
