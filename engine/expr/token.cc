// TExpToken node methods and the tree tools. Every walk uses an explicit stack
// so that the depth of a tree is limited by memory, not by the call stack.
#include "engine/expr/token.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

// Builds, copies, compares, searches and frees expression trees, and encodes node values as custom
// function parameters. A node gets its value buffer on construction, and the copy and compare
// methods rely on that buffer being present. Node methods handle one node's own fields, while the
// tree functions apply them node by node from a work list held in a vector. Parent links are plain
// pointers beside the owning child pointers, so code that moves or clones children must set them
// again.
TExpToken::TExpToken() { SetValueBufferSize(kMinValueBufferSize); }

TExpToken::~TExpToken() {
  // Detach every owned sub-tree into a work list so that destroying a deep
  // tree never recurses.
  std::vector<TExpTokenPtr> pending;
  // Moves the children out before the node dies, leaving only null pointers and an empty list for
  // the member destructors to handle.
  auto detach = [&pending](TExpToken& node) {
    if (node.FLeftExpToken) pending.push_back(std::move(node.FLeftExpToken));
    if (node.FRightExpToken) pending.push_back(std::move(node.FRightExpToken));
    for (auto& arg : node.FArgumentExpTokens) {
      if (arg) pending.push_back(std::move(arg));
    }
    node.FArgumentExpTokens.clear();
  };
  detach(*this);
  while (!pending.empty()) {
    // Ownership leaves the vector before detach runs, because detach pushes to the same vector and
    // may reallocate it. The node is freed at the end of each pass.
    TExpTokenPtr node = std::move(pending.back());
    pending.pop_back();
    detach(*node);
    // `node` has no children left; its destructor does not recurse.
  }
}

// With a 3000-byte buffer, a request for 2000 changes nothing, 4000 grows it to 4000, and 500 cuts
// it back to 1024. Any reallocation makes pointers obtained earlier from Value() invalid.
void TExpToken::SetValueBufferSize(std::int32_t size) {
  std::int32_t wanted = size <= kMinValueBufferSize ? kMinValueBufferSize : size;
  if (FValue && wanted == FValueBufferSize) return;
  if (FValue && size > kMinValueBufferSize && wanted < FValueBufferSize) return;  // never shrinks
  auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(wanted));  // zeroed
  if (FValue) {
    // Copies the smaller of the two sizes, which keeps old content on growth and stays inside the
    // new buffer when it shrinks.
    std::memcpy(buffer.get(), FValue.get(),
                static_cast<std::size_t>(std::min(wanted, FValueBufferSize)));
  }
  FValue = std::move(buffer);
  FValueBufferSize = wanted;
}

void TExpToken::SetDataSize(std::int32_t value) {
  if (value == FDataSize) return;
  // The buffer is resized first, so if the allocation throws, FDataSize still holds the old size.
  SetValueBufferSize(value);
  FDataSize = value;
}

TExpToken* TExpToken::GetArgumentExpToken(std::size_t index) const {
  return index < FArgumentExpTokens.size() ? FArgumentExpTokens[index].get() : nullptr;
}

void TExpToken::SetArgumentExpToken(std::size_t index, TExpTokenPtr token) {
  // Storing at index 2 of an empty list leaves slots 0 and 1 null, so code that walks the
  // arguments must accept null entries.
  if (index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(index + 1);
  FArgumentExpTokens[index] = std::move(token);
}

void TExpToken::AddArgumentExpToken(TExpTokenPtr token) {
  FArgumentExpTokens.push_back(std::move(token));
}

// The parent pointer is copied as it stands and so names the source's parent; a caller that places
// the copy elsewhere must reset it, as CopyExpTokenTree does.
void TExpToken::Copy(const TExpToken& source) {
  if (&source == this) return;
  FTokenLiteral = source.FTokenLiteral;
  FTokenType = source.FTokenType;
  FTokenOperator = source.FTokenOperator;
  FOptimizeLevel = source.FOptimizeLevel;
  FOptimizeCount = source.FOptimizeCount;
  FOptimizeCost = source.FOptimizeCost;
  FLevel = source.FLevel;
  FFieldName = source.FFieldName;
  FFieldNumber = source.FFieldNumber;
  FSourceAlias = source.FSourceAlias;
  FDataSource = source.FDataSource;
  FSourceObject = source.FSourceObject;
  // Takes a buffer of exactly the source's size instead of applying the resize rule, so buffer
  // size and FDataSize stay the pair they were in the source.
  FValue = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(source.FValueBufferSize));
  std::memcpy(FValue.get(), source.FValue.get(), static_cast<std::size_t>(source.FValueBufferSize));
  FValueBufferSize = source.FValueBufferSize;
  FIsNull = source.FIsNull;
  FInvalidValue = source.FInvalidValue;
  FPartialLength = source.FPartialLength;
  FCaseInsensitive = source.FCaseInsensitive;
  FDescending = source.FDescending;
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FDataSize = source.FDataSize;
  FDataDecimals = source.FDataDecimals;
  FUpperExpToken = source.FUpperExpToken;
}

// Children this node already owned are freed by the assignments. The source must therefore not lie
// inside this node's own sub-tree, or it would be destroyed while still being read.
void TExpToken::TakeChildren(TExpToken& source) {
  if (&source == this) return;
  FLeftExpToken = std::move(source.FLeftExpToken);
  FRightExpToken = std::move(source.FRightExpToken);
  FArgumentExpTokens = std::move(source.FArgumentExpTokens);
  source.FArgumentExpTokens.clear();
  if (FLeftExpToken) FLeftExpToken->FUpperExpToken = this;
  if (FRightExpToken) FRightExpToken->FUpperExpToken = this;
  for (auto& arg : FArgumentExpTokens) {
    if (arg) arg->FUpperExpToken = this;
  }
}

void TExpToken::CopyValue(const TExpToken& source) {
  if (&source == this) return;
  // After this call the buffer is at least as large as the source's, since a request above the
  // minimum never shrinks it; the copy below always fits.
  SetValueBufferSize(source.FValueBufferSize);
  std::memcpy(FValue.get(), source.FValue.get(), static_cast<std::size_t>(source.FValueBufferSize));
  FIsNull = source.FIsNull;
  FInvalidValue = source.FInvalidValue;
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FDataSize = source.FDataSize;
  FDataDecimals = source.FDataDecimals;
}

// Optimiser marks, source text, position, field number and object references are left out, so the
// same expression written at two places can compare equal. Names go through SameNames rather than
// a byte comparison.
bool TExpToken::Compare(const TExpToken& other) const {
  if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator ||
      FPartialLength != other.FPartialLength || FCaseInsensitive != other.FCaseInsensitive ||
      FDescending != other.FDescending || FDataType != other.FDataType ||
      FSubType != other.FSubType || FDataSize != other.FDataSize ||
      FDataDecimals != other.FDataDecimals) {
    return false;
  }
  if (!SameNames(FFieldName, other.FFieldName)) return false;
  if (!SameNames(FSourceAlias, other.FSourceAlias)) return false;
  // Only constants have their value compared, as other kinds may hold a leftover result in the
  // buffer. Two null constants must still match in their bytes.
  if (FTokenType == etCONST) {
    if (FIsNull != other.FIsNull) return false;
    // DataSize may exceed the buffer only for a size never applied through the
    // buffer rule; compare no further than both buffers reach.
    std::int32_t n = std::min({FDataSize, FValueBufferSize, other.FValueBufferSize});
    if (n > 0 && std::memcmp(FValue.get(), other.FValue.get(), static_cast<std::size_t>(n)) != 0)
      return false;
  }
  return true;
}

// Each work item pairs a source node with its finished copy, whose children are still to be
// cloned. The raw pointers stay valid because moving a unique_ptr into its parent does not move
// the node.
TExpTokenPtr CopyExpTokenTree(const TExpToken* root) {
  if (root == nullptr) return nullptr;
  struct Work {
    const TExpToken* source;
    TExpToken* copy;
  };
  auto result = std::make_unique<TExpToken>();
  result->Copy(*root);
  result->FUpperExpToken = nullptr;
  std::vector<Work> stack{{root, result.get()}};
  while (!stack.empty()) {
    // Taken by value because clone pushes to the stack, and a reallocation would leave a reference
    // dangling.
    Work w = stack.back();
    stack.pop_back();
    auto clone = [&stack, &w](const TExpToken* child) -> TExpTokenPtr {
      if (child == nullptr) return nullptr;
      auto c = std::make_unique<TExpToken>();
      c->Copy(*child);
      c->FUpperExpToken = w.copy;
      stack.push_back({child, c.get()});
      return c;
    };
    w.copy->FLeftExpToken = clone(w.source->LeftExpToken());
    w.copy->FRightExpToken = clone(w.source->RightExpToken());
    w.copy->FArgumentExpTokens.clear();
    w.copy->FArgumentExpTokens.reserve(w.source->ArgumentCount());
    for (const auto& arg : w.source->FArgumentExpTokens) {
      // A null argument is cloned as a null slot, so later arguments keep their index.
      w.copy->FArgumentExpTokens.push_back(clone(arg.get()));
    }
  }
  return result;
}

bool SameExpTokenTree(const TExpToken* a, const TExpToken* b) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> stack{{a, b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x == nullptr && y == nullptr) continue;
    if (x == nullptr || y == nullptr) return false;
    // Equal counts are needed before the loop below, which uses the first node's count to index
    // both lists.
    if (x->ArgumentCount() != y->ArgumentCount()) return false;
    if (!x->Compare(*y)) return false;
    stack.emplace_back(x->LeftExpToken(), y->LeftExpToken());
    stack.emplace_back(x->RightExpToken(), y->RightExpToken());
    for (std::size_t i = 0; i < x->ArgumentCount(); ++i) {
      stack.emplace_back(x->GetArgumentExpToken(i), y->GetArgumentExpToken(i));
    }
  }
  return true;
}

void FreeExpTokenTree(TExpTokenPtr& root) { root.reset(); }

namespace {

// Depth-first search in source order, written as a template so the const and non-const versions
// share one walk. Kinds not listed in the switch, tuples among them, are not searched.
template <class TNode>
TNode* FindFieldTokenIn(TNode* root) {
  std::vector<TNode*> stack{root};
  while (!stack.empty()) {
    TNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    switch (node->FTokenType) {
      case etFIELD:
        return node;
      case etUNARY:
        stack.push_back(node->LeftExpToken());
        break;
      case etBINARY:
      case etCOMPARE:
        // The right side is pushed first so that the left one is popped, and its whole sub-tree
        // searched, before it.
        stack.push_back(node->RightExpToken());
        stack.push_back(node->LeftExpToken());
        break;
      case etEXTBINARY:
      case etFUNC:
        // Pushes the last argument first: for arguments 1, b, c the pops run 1, b, and b is
        // returned. Testing before the decrement keeps the unsigned index valid when there are no
        // arguments.
        for (std::size_t i = node->ArgumentCount(); i-- > 0;) {
          stack.push_back(node->GetArgumentExpToken(i));
        }
        break;
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

TExpToken* FindFieldToken(TExpToken* root) { return FindFieldTokenIn(root); }

const TExpToken* FindFieldToken(const TExpToken* root) { return FindFieldTokenIn(root); }

// Only operands compete: an operator's own position is not looked at, and a function or other kind
// counts as a single leaf. In a + b * c the results grow to a, b, c; the product reduces them to
// a, c, and the sum leaves c.
const TExpToken* LastPositionExpToken(const TExpToken* root) {
  if (root == nullptr) return nullptr;
  // Post-order over the unary/binary spine with a stack of results.
  struct Frame {
    const TExpToken* node;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  std::vector<const TExpToken*> results;
  auto later = [](const TExpToken* a, const TExpToken* b) {
    // True when a stands after b in the source.
    return a->FLine > b->FLine || (a->FLine == b->FLine && a->FColumn > b->FColumn);
  };
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const TExpToken* n = f.node;
    bool is_unary = n->FTokenType == etUNARY && n->LeftExpToken() != nullptr;
    bool is_binary = (n->FTokenType == etBINARY || n->FTokenType == etCOMPARE) &&
                     n->LeftExpToken() != nullptr && n->RightExpToken() != nullptr;
    // An operator lacking an operand also counts as a leaf, so null is never pushed on the stack.
    if (!is_unary && !is_binary) {
      results.push_back(n);
      continue;
    }
    if (!f.expanded) {
      // The node goes back beneath its operands and is met again once both have left their result.
      stack.push_back({n, true});
      if (is_binary) stack.push_back({n->RightExpToken(), false});
      stack.push_back({n->LeftExpToken(), false});
      continue;
    }
    if (is_binary) {
      // The left operand was visited first, so the right one's result is on top. On equal
      // positions the right one wins.
      const TExpToken* right = results.back();
      results.pop_back();
      const TExpToken* left = results.back();
      results.pop_back();
      results.push_back(later(left, right) ? left : right);
    }
    // A unary node passes its operand's answer through unchanged.
  }
  return results.back();
}

TExpOperator AggregateOperatorByName(const std::string& name) {
  static const std::pair<const char*, TExpOperator> kNames[] = {
      {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
      {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST},
  };
  for (const auto& [text, op] : kNames) {
    if (SameNames(name, text)) return op;
  }
  return eoNOTDEFINED;
}

namespace {
// The type, subtype, size and value functions below share this test and so agree on the form used.
// DataSize 513 means 512 characters and stays inline; 514 is the first size sent as a descriptor.
bool IsLongParamString(const TExpToken& node) {
  return node.FDataType == dtSTRING && node.DataSize() - 1 > 512;
}
}  // namespace

TEngineDataType ExpTokenParamDataType(const TExpToken& node) {
  return IsLongParamString(node) ? dtBLOB : node.FDataType;
}

TEngineSubType ExpTokenParamSubType(const TExpToken& node) {
  return IsLongParamString(node) ? stMEMO : node.FSubType;
}

std::int32_t ExpTokenParamDataSize(const TExpToken& node) {
  return (IsLongParamString(node) || node.FDataType == dtBLOB) ? 8 : node.DataSize();
}

// The caller must provide as many bytes at dest as ExpTokenParamDataSize reports. The descriptor
// takes 8 of them, length at 0 and handle at 4; the handle goes unused for inline values.
void ExpTokenParamValue(const TExpToken& node, std::uint8_t* dest, std::uint32_t value_handle) {
  if (IsLongParamString(node) || node.FDataType == dtBLOB) {
    std::int32_t length = node.FSubType == stMEMO ? node.DataSize() - 1 : node.DataSize();
    EncodeInt32(dest, length);
    EncodeFixed32(dest + 4, value_handle);
    return;
  }
  // Limits the read to the buffer; if DataSize is larger, the remaining bytes of dest are left as
  // they were.
  std::int32_t n = std::min(node.DataSize(), node.ValueBufferSize());
  if (n > 0) std::memcpy(dest, node.Value(), static_cast<std::size_t>(n));
}

}  // namespace vedrix
