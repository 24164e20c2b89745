// Packing and unpacking of expression trees (see pack.h for the layout).
#include "engine/expr/pack.h"

#include <cstring>
#include <limits>
#include <string>

#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

namespace {

// Turns an expression tree into one flat byte buffer and back. Packing first gives each node its
// start position, then copies the positions of its parts into it as offsets, and only then writes
// the bytes, because a parent lies in front of the parts it points to. Unpacking reads the nodes
// in stream order and keeps a stack of open slots that says where the next node belongs. Both
// directions use explicit stacks instead of recursion, so deep trees cost heap, not call stack.
// Failed checks end in RaisePackError, which does not return, so later code may rely on what was
// checked.
[[noreturn]] void RaisePackError(const std::string& what) {
  GetEngineBase().RaiseError(kPackedTreeError, {.Message = "Invalid packed expression: " + what});
}

// Writes items at a moving position into a buffer that must already have its final size: nothing
// here grows it or checks the end. PackExpTokenTree therefore sizes the buffer from
// GetTotalPackSize before any Writer exists, and that sum must stay equal to what WriteNode emits.
class Writer {
 public:
  Writer(std::vector<std::uint8_t>& buffer, std::size_t pos) : buffer_(buffer), pos_(pos) {}

  void Item(const void* data, std::uint32_t length) {
    Word(length);
    // An item of length 0 is just its length word; the test also keeps a null data pointer away
    // from memcpy.
    if (length > 0) std::memcpy(buffer_.data() + pos_, data, length);
    pos_ += length;
  }
  void Byte(std::uint8_t value) { Item(&value, 1); }
  void U16(std::uint16_t value) {
    std::uint8_t b[2];
    EncodeFixed16(b, value);
    Item(b, 2);
  }
  void I32(std::int32_t value) {
    std::uint8_t b[4];
    EncodeInt32(b, value);
    Item(b, 4);
  }

 private:
  void Word(std::uint32_t v) {
    EncodeFixed32(buffer_.data() + pos_, v);
    pos_ += 4;
  }

  std::vector<std::uint8_t>& buffer_;
  std::size_t pos_;
};

// Reads the items in the order Writer produced them and names the item in the error text. Length
// consumes only the length word; the bytes stay unread until Bytes takes them, so a caller can
// check the length before using or allocating anything.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::size_t pos() const { return bytes_.Position(); }
  std::size_t remaining() const { return bytes_.Remaining(); }

  // Reads one item's length word and checks that its bytes are present.
  std::uint32_t Length(const char* item) {
    const std::uint8_t* word = bytes_.Take(4);
    if (word == nullptr) RaisePackError(std::string("truncated before ") + item);
    const std::uint32_t n = DecodeFixed32(word);
    if (!bytes_.Has(n)) RaisePackError(std::string("length of ") + item + " runs past the end");
    return n;
  }
  std::string String(const char* item) {
    const std::uint32_t n = Length(item);
    return std::string(reinterpret_cast<const char*>(Bytes(item, n)), n);
  }
  // A fixed-width item must carry exactly its width.
  const std::uint8_t* Fixed(const char* item, std::uint32_t width) {
    const std::uint32_t n = Length(item);
    if (n != width) RaisePackError(std::string("wrong width of ") + item);
    return Bytes(item, n);
  }
  std::uint8_t Byte(const char* item) { return *Fixed(item, 1); }
  // A flag is written as 0 or 1; any other byte is damage, not "true".
  bool Bool(const char* item) {
    std::uint8_t b = Byte(item);
    if (b > 1) RaisePackError(std::string(item) + " is neither 0 nor 1");
    return b == 1;
  }
  std::uint16_t U16(const char* item) { return DecodeFixed16(Fixed(item, 2)); }
  std::int32_t I32(const char* item) { return DecodeInt32(Fixed(item, 4)); }
  // The n bytes of an item whose length was read.
  const std::uint8_t* Bytes(const char* item, std::uint32_t n) {
    const std::uint8_t* p = bytes_.Take(n);
    if (p == nullptr) RaisePackError(std::string("length of ") + item + " runs past the end");
    return p;
  }

 private:
  TByteReader bytes_;
};

// Visits every node of the tree in pre-order (node, Left, Right, arguments).
template <typename Fn>
void ForEachPreOrder(TExpToken* root, Fn&& fn) {
  // The stack is last in, first out, so parts are pushed in reverse: arguments from last to first,
  // then Right, then Left. For a node with Left, Right and two arguments the pops give Left,
  // Right, argument 0, argument 1, which is the order of the packed form.
  std::vector<TExpToken*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    TExpToken* node = stack.back();
    stack.pop_back();
    fn(*node);
    for (std::size_t i = node->ArgumentCount(); i-- > 0;) {
      TExpToken* arg = node->GetArgumentExpToken(i);
      // The format has no mark for an empty argument slot, so packing stops here. As the first
      // walk of PackExpTokenTree meets this check on every node, the later walks can follow
      // argument pointers without testing them.
      if (arg == nullptr) RaisePackError("argument slot without an expression");
      stack.push_back(arg);
    }
    if (node->RightExpToken() != nullptr) stack.push_back(node->RightExpToken());
    if (node->LeftExpToken() != nullptr) stack.push_back(node->LeftExpToken());
  }
}

// Children are visited before their parent.
template <typename Fn>
void ForEachPostOrder(TExpToken* root, Fn&& fn) {
  // Each node goes through the stack twice: with false it puts itself back as true and pushes its
  // parts on top, and with true, once those parts are done, it is handed to fn. Empty argument
  // slots are skipped here instead of raising.
  std::vector<std::pair<TExpToken*, bool>> stack;
  if (root != nullptr) stack.emplace_back(root, false);
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      fn(*node);
      continue;
    }
    stack.emplace_back(node, true);
    for (std::size_t i = node->ArgumentCount(); i-- > 0;) {
      if (TExpToken* arg = node->GetArgumentExpToken(i)) stack.emplace_back(arg, false);
    }
    if (node->RightExpToken() != nullptr) stack.emplace_back(node->RightExpToken(), false);
    if (node->LeftExpToken() != nullptr) stack.emplace_back(node->LeftExpToken(), false);
  }
}

// Needs FPackPos and the three pack offsets set by the earlier walks. The order of the items is
// the format itself: ReadNode has to read the same items in the same order and widths.
void WriteNode(TExpToken& node, std::vector<std::uint8_t>& buffer) {
  Writer w(buffer, static_cast<std::size_t>(node.FPackPos));
  // A negative data size is written as 0, the same rule GetTotalPackSize applies; if the two
  // differed, the following nodes would no longer start at their computed positions.
  std::int32_t d = node.DataSize() > 0 ? node.DataSize() : 0;
  w.Item(node.FTokenLiteral.data(), static_cast<std::uint32_t>(node.FTokenLiteral.size()));
  w.Byte(node.FTokenType);
  w.Byte(node.FTokenOperator);
  w.Byte(node.FOptimizeLevel);
  w.Item(node.FFieldName.data(), static_cast<std::uint32_t>(node.FFieldName.size()));
  w.U16(node.FFieldNumber);
  w.I32(d);
  w.Item(node.Value(), static_cast<std::uint32_t>(d));
  w.Byte(node.FIsNull ? 1 : 0);
  w.I32(node.FPartialLength);
  w.Byte(node.FCaseInsensitive ? 1 : 0);
  w.Byte(node.FDescending ? 1 : 0);
  w.Byte(node.FDataType);
  w.Byte(node.FSubType);
  w.Byte(node.FDataDecimals);
  w.I32(node.FLeftPackOffset);
  w.I32(node.FRightPackOffset);
  w.I32(static_cast<std::int32_t>(node.ArgumentCount()));
  w.I32(node.FArgumentsPackOffset);
}

// Reads one node without its parts: the offsets are stored and the argument slots are created
// empty, to be filled by UnpackExpTokenTree. Kind and operator are taken over unchecked here;
// CheckNodeShape judges them afterwards.
TExpTokenPtr ReadNode(Reader& r) {
  auto node = std::make_unique<TExpToken>();
  node->FUnpackPos = static_cast<std::int32_t>(r.pos());
  node->FTokenLiteral = r.String("literal");
  node->FTokenType = static_cast<TExpTokenType>(r.Byte("node kind"));
  node->FTokenOperator = static_cast<TExpOperator>(r.Byte("operator"));
  node->FOptimizeLevel = static_cast<TOptimizeLevel>(r.Byte("optimise level"));
  node->FFieldName = r.String("field name");
  node->FFieldNumber = r.U16("field number");
  std::int32_t d = r.I32("data size");
  if (d < 0) RaisePackError("negative data size");
  std::uint32_t value_length = r.Length("value");
  // The size is in the stream twice, as the data size item and as the length of the value. Length
  // has already confirmed that this many bytes are present, so once both agree SetDataSize cannot
  // be asked for more than the input holds.
  if (value_length != static_cast<std::uint32_t>(d)) RaisePackError("value length differs from data size");
  node->SetDataSize(d);
  if (d > 0) std::memcpy(node->Value(), r.Bytes("value", value_length), value_length);
  node->FIsNull = r.Bool("null flag");
  node->FPartialLength = r.I32("partial length");
  node->FCaseInsensitive = r.Bool("case flag");
  node->FDescending = r.Bool("descending flag");
  node->FDataType = r.Byte("data type");
  node->FSubType = r.Byte("subtype");
  node->FDataDecimals = r.Byte("decimals");
  node->FLeftPackOffset = r.I32("left offset");
  node->FRightPackOffset = r.I32("right offset");
  std::int32_t count = r.I32("argument count");
  node->FArgumentsPackOffset = r.I32("arguments offset");
  if (node->FLeftPackOffset < 0 || node->FRightPackOffset < 0 || node->FArgumentsPackOffset < 0)
    RaisePackError("negative offset");
  // With no slots nothing would ever compare this offset with the stream, so a stray value has to
  // be refused here. The opposite case, slots without an offset, is refused in CheckNodeShape.
  if (count == 0 && node->FArgumentsPackOffset != 0)
    RaisePackError("arguments offset without argument slots");
  // Each argument needs at least one fixed-size node, so the remaining bytes
  // bound the count before anything is allocated.
  if (count < 0 || static_cast<std::size_t>(count) > r.remaining() / kPackedNodeFixedSize)
    RaisePackError("argument count out of range");
  node->FArgumentExpTokens.resize(static_cast<std::size_t>(count));
  return node;
}

// Checks what the node itself announces: a kind of the sender's numbering,
// a known operator, the operands its kind needs and no empty argument slots.
void CheckNodeShape(const TExpToken& node, std::int32_t count, bool old_peer_numbering) {
  // Works on a local copy of the kind. With the old numbering the copy is translated for the
  // checks below, while the node keeps the sender's number for DecodeExpTokenTypes to change
  // later.
  std::uint8_t kind = static_cast<std::uint8_t>(node.FTokenType);
  if (old_peer_numbering) {
    // Old numbers: 4 column, 5 constant, 6 tuple, 10 function, 12 extended binary.
    switch (kind) {
      case 4: kind = etFIELD; break;
      case 5: kind = etCONST; break;
      case 6: kind = etTUPLE; break;
      case 10: kind = etFUNC; break;
      case 12: kind = etEXTBINARY; break;
      // Kinds up to etCOMPARE have the same number in both schemes; above that only the old
      // numbers listed here exist, so 7 or 11 is refused.
      default: if (kind > etCOMPARE) RaisePackError("unknown node kind"); break;
    }
  } else if (kind > etFUNC) {
    RaisePackError("unknown node kind");
  }
  if (node.FTokenOperator >= kExpOperatorCount) RaisePackError("unknown operator");
  // Offset 0 can stand for "no part" because position 0 belongs to the root, and every other node
  // starts at least kPackedNodeFixedSize bytes later.
  bool has_left = node.FLeftPackOffset != 0;
  bool has_right = node.FRightPackOffset != 0;
  if (kind == etUNARY && !has_left) RaisePackError("operand missing");
  if ((kind == etBINARY || kind == etCOMPARE) && (!has_left || !has_right))
    RaisePackError("operand missing");
  // UnpackExpTokenTree opens argument slots only when the offset is set, so without this check the
  // slots would stay empty in the finished tree.
  if (count > 0 && node.FArgumentsPackOffset == 0) RaisePackError("argument slots without arguments");
  if (kind == etEXTBINARY && count < 2) RaisePackError("arguments missing");
}

}  // namespace

// The sum is 64-bit so that adding sizes cannot overflow before the caller compares the total with
// the Int32 limit. A column with literal "Age", field name "Age" and no data takes 111 + 3 + 3 =
// 117 bytes.
std::int64_t GetTotalPackSize(const TExpToken& node) {
  std::int64_t d = node.DataSize() > 0 ? node.DataSize() : 0;
  return kPackedNodeFixedSize + static_cast<std::int64_t>(node.FTokenLiteral.size()) +
         static_cast<std::int64_t>(node.FFieldName.size()) + d;
}

std::int32_t PackExpTokenTree(TExpToken* root, std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (root == nullptr) return 0;
  // Pass 1: positions in pre-order.
  std::int64_t total = 0;
  ForEachPreOrder(root, [&total](TExpToken& node) {
    // WriteNode copies DataSize bytes out of the value buffer, so a larger size would read beyond
    // it.
    if (node.DataSize() > node.ValueBufferSize()) RaisePackError("data size beyond the value buffer");
    // The cast cannot lose bits, since the total was checked after the previous node. If the root
    // takes 112 bytes and its left leaf 117, they start at 0 and 112, and the right part starts at
    // 229.
    node.FPackPos = static_cast<std::int32_t>(total);
    total += GetTotalPackSize(node);
    if (total > std::numeric_limits<std::int32_t>::max()) RaisePackError("tree too large");
  });
  // Pass 2: offsets of each node's parts, then the bytes.
  ForEachPreOrder(root, [](TExpToken& node) {
    // This needs a walk of its own: a child's FPackPos is known only after the first walk has
    // passed it, which is later than its parent.
    node.FLeftPackOffset = node.LeftExpToken() ? node.LeftExpToken()->FPackPos : 0;
    node.FRightPackOffset = node.RightExpToken() ? node.RightExpToken()->FPackPos : 0;
    node.FArgumentsPackOffset =
        node.ArgumentCount() > 0 ? node.GetArgumentExpToken(0)->FPackPos : 0;
  });
  // Sized only after the first walk has accepted the tree, so for a tree refused there the buffer
  // stays empty.
  buffer.resize(static_cast<std::size_t>(total));
  ForEachPreOrder(root, [&buffer](TExpToken& node) { WriteNode(node, buffer); });
  return static_cast<std::int32_t>(total);
}

std::int32_t UnpackExpTokenTree(const std::uint8_t* data, std::size_t size, TExpTokenPtr& root,
                                bool old_peer_numbering) {
  // Cleared first and assigned only at the very end, so after any error the caller holds an empty
  // root and the partly built tree is freed with result.
  root.reset();
  if (data == nullptr || size == 0) return 0;
  // Positions and offsets are Int32 in the format, and the returned position is one too.
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    RaisePackError("buffer too large");
  Reader r(data, size);
  // A slot still to be filled from the stream, in stream order.
  struct Slot {
    TExpToken* parent;
    int which;  // -2 Left, -1 Right, >= 0 argument index
    std::int32_t depth;
    std::int32_t offset;  // where the parent says this sub-tree starts; -1 none
  };
  TExpTokenPtr result = ReadNode(r);
  std::vector<Slot> pending;
  std::size_t pending_nodes = 0;  // nodes announced but not yet read
  auto announce = [&](TExpToken* node, std::int32_t depth) {
    // The root has depth 0, so the deepest accepted node is at kMaxPackedTreeDepth - 1.
    if (depth >= kMaxPackedTreeDepth) RaisePackError("tree nested too deeply");
    CheckNodeShape(*node, static_cast<std::int32_t>(node->ArgumentCount()), old_peer_numbering);
    std::size_t before = pending.size();
    // Slots are pushed in reverse like in ForEachPreOrder, so the top of the stack is always the
    // next node in the stream. Only the first argument has a recorded offset; the others get -1
    // and simply follow one another.
    if (node->FArgumentsPackOffset != 0) {
      for (std::size_t i = node->ArgumentCount(); i-- > 0;) {
        pending.push_back({node, static_cast<int>(i), depth + 1, i == 0 ? node->FArgumentsPackOffset : -1});
      }
    }
    if (node->FRightPackOffset != 0) pending.push_back({node, -1, depth + 1, node->FRightPackOffset});
    if (node->FLeftPackOffset != 0) pending.push_back({node, -2, depth + 1, node->FLeftPackOffset});
    pending_nodes += pending.size() - before;
    // Every open slot still needs at least one fixed-size node. With 250 bytes left, 250 / 111
    // allows two open slots, and a third is refused before any more is read.
    if (pending_nodes > r.remaining() / kPackedNodeFixedSize)
      RaisePackError("more nodes announced than the buffer holds");
  };
  announce(result.get(), 0);
  while (!pending.empty()) {
    Slot slot = pending.back();
    pending.pop_back();
    --pending_nodes;
    // The writer puts each part exactly where its parent's offset says, so an
    // offset that points anywhere else marks a damaged buffer.
    if (slot.offset >= 0 && static_cast<std::size_t>(slot.offset) != r.pos())
      RaisePackError("offset differs from the position of its sub-tree");
    TExpTokenPtr node = ReadNode(r);
    // The node moves into its parent before announce checks it, so the raw pointer is kept for
    // that call. It stays valid because the move changes the owner, not the address.
    TExpToken* raw = node.get();
    if (slot.which == -2) {
      slot.parent->SetLeftExpToken(std::move(node));
    } else if (slot.which == -1) {
      slot.parent->SetRightExpToken(std::move(node));
    } else {
      slot.parent->FArgumentExpTokens[static_cast<std::size_t>(slot.which)] = std::move(node);
    }
    announce(raw, slot.depth);
  }
  // Bytes after the tree are not an error; the returned position tells the caller where the tree
  // ended.
  root = std::move(result);
  return static_cast<std::int32_t>(r.pos());
}

// Each node is changed once, from the number it had on arrival, so 5 becomes 4 and does not go on
// to 12. Running it twice on the same tree would do just that, so a tree that is still needed
// locally has to go through DecodeExpTokenTypes once after packing.
void EncodeExpTokenTypes(TExpToken* root) {
  ForEachPostOrder(root, [](TExpToken& node) {
    switch (static_cast<std::uint8_t>(node.FTokenType)) {
      case 4: node.FTokenType = static_cast<TExpTokenType>(12); break;
      case 5: node.FTokenType = static_cast<TExpTokenType>(4); break;
      case 6: node.FTokenType = static_cast<TExpTokenType>(5); break;
      case 7: node.FTokenType = static_cast<TExpTokenType>(6); break;
      case 8: node.FTokenType = static_cast<TExpTokenType>(10); break;
      default: break;
    }
  });
}

// Meant for trees that carry the old numbers. On a tree in the current numbering it would damage
// the kinds, for instance turning a column, 5, into a constant.
void DecodeExpTokenTypes(TExpToken* root) {
  ForEachPostOrder(root, [](TExpToken& node) {
    switch (static_cast<std::uint8_t>(node.FTokenType)) {
      case 4: node.FTokenType = etFIELD; break;
      case 5: node.FTokenType = etCONST; break;
      case 6: node.FTokenType = etTUPLE; break;
      case 10: node.FTokenType = etFUNC; break;
      case 12: node.FTokenType = etEXTBINARY; break;
      default: break;
    }
  });
}

}  // namespace vedrix
