// The index part of the record pass of verify and repair: is every key a
// live record gives in its index, pointing at that record?
//
// Descending every tree once per key and record would read (and copy) a
// few pages per key; instead each tree's leaves are read once, in key
// order, before the record pass, and the record pass compares the keys it
// builds with what the leaves hold. A slot of 0 .. IndexCount holds one key
// per record: the leaf entries are kept by record number. The full-text
// slot holds any number of keys per record: its entries are kept in leaf
// order and searched. The tree walk after the pass checks the trees' shape
// (links, separators, order, counts), so that together nothing less is
// checked than a descent per key would check.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_repair_internal.h"
#include "engine/cursor/text_index.h"

namespace vedrix {

namespace {

// Walks the leaves of `tree` in key order, calling `take` with every key and
// record number; false when the walk cannot be trusted (more entries than
// `limit`, or a read that fails).
template <class TTake>
bool WalkLeaves(TIndexTree& tree, std::int64_t limit, TTake&& take) {
  try {
    if (!tree.MoveToFirst()) return true;
    std::int64_t entries = 0;
    do {
      if (++entries > limit) return false;
      if (!take(tree.GetCurrentKey(), tree.CurrentRecordNumber())) return false;
    } while (tree.MoveBy(1));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TTableRepair::CollectIndexKeys() {
  TDataTable& table = *cursor_.DataTable();
  const std::int32_t used = run_.RecordsUsed;
  run_.LeafKeys.assign(run_.Trees.size(), {});
  for (std::size_t pos = 0; pos < run_.Trees.size(); ++pos) {
    TIndexTree& tree = *run_.Trees[pos];
    TRepairRun::TLeafKeys& leaf = run_.LeafKeys[pos];
    const std::size_t key_size = static_cast<std::size_t>(tree.KeySize());
    leaf.KeySize = key_size;
    leaf.Keys.assign(key_size * (static_cast<std::size_t>(used) + 1), 0);
    leaf.Present.assign(static_cast<std::size_t>(used) + 1, false);
    const bool walked = WalkLeaves(tree, used, [&](const std::uint8_t* key, std::int32_t number) {
      if (number < 1 || number > used || leaf.Present[static_cast<std::size_t>(number)]) return false;
      leaf.Present[static_cast<std::size_t>(number)] = true;
      std::memcpy(leaf.Keys.data() + key_size * static_cast<std::size_t>(number), key, key_size);
      return true;
    });
    if (!walked) return false;
  }
  run_.TextEntries.clear();
  if (run_.HasTextIndex) {
    TIndexTree& tree = *run_.TextTree;
    // Every entry takes at least one byte of the file, also compressed.
    const std::int64_t limit = std::max<std::int64_t>(table.Headers().IndexFileSize(), 1);
    const bool walked = WalkLeaves(tree, limit, [&](const std::uint8_t* key, std::int32_t number) {
      if (number < 1 || number > used) return false;
      run_.TextEntries.emplace_back(TTextWordKey(key, key + kTextKeySize), number);
      return true;
    });
    if (!walked) return false;
  }
  return true;
}

bool TTableRepair::RecordKeysPresent(std::int32_t RecordNumber, const std::uint8_t* Image) {
  const auto number = static_cast<std::size_t>(RecordNumber);
  for (std::size_t pos = 0; pos < run_.Trees.size(); ++pos) {
    const TRepairRun::TLeafKeys& leaf = run_.LeafKeys[pos];
    if (number >= leaf.Present.size() || !leaf.Present[number]) return false;
    const std::vector<std::uint8_t> key = cursor_.BuildKey(static_cast<std::uint8_t>(pos), Image);
    if (key.size() != leaf.KeySize ||
        std::memcmp(key.data(), leaf.Keys.data() + leaf.KeySize * number, leaf.KeySize) != 0) {
      return false;
    }
  }
  if (!run_.HasTextIndex) return true;
  const std::vector<TTextWordKey> keys = TTextIndex(cursor_).RecordKeys(Image);
  run_.TextKeyCount += static_cast<std::int64_t>(keys.size());
  const TIndexTree& tree = *run_.TextTree;
  for (const TTextWordKey& key : keys) {
    const auto at = std::lower_bound(
        run_.TextEntries.begin(), run_.TextEntries.end(), key,
        [&](const auto& entry, const TTextWordKey& k) { return tree.CompareKeys(entry.first.data(), k.data()) < 0; });
    if (at == run_.TextEntries.end() || tree.CompareKeys(at->first.data(), key.data()) != 0 ||
        at->second != RecordNumber) {
      return false;
    }
  }
  return true;
}

}  // namespace vedrix
