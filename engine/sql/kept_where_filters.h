// TKeptWhereFilters: the WHERE filters a re-executed single-table SELECT
// keeps on its source cursor from one execution to the next.
//
// The placement of such a query's WHERE conditions depends on their shape
// and the table's indexes, not on the parameter values, and so does the
// filter a condition becomes: what changes per execution are the constants
// (the range bounds). A kept filter's constants refer to the nodes of a
// bounds tree this class owns (the evaluation tree the filter was made
// from); an execution copies the new values into the bounds tree and lets
// the cursor evaluate the filter again (ResetFilter), instead of dropping
// the filter, building, rating and activating a new one.
//
// Guarantees:
// - a filter is kept only when the cursor's copy of the tree took every
//   constant's reference to the bounds tree and was not rewritten, so that
//   no constant of the filter can keep an old value;
// - a condition whose new evaluation tree differs from the bounds tree in
//   anything but its constants' values (another prefix length of a LIKE
//   pattern, a NULL that folded away) is not rebound: the caller builds a
//   new filter for it.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <map>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/expr/builtins.h"
#include "engine/expr/token.h"

namespace vedrix {

class TKeptWhereFilters {
 public:
  TKeptWhereFilters() = default;
  TKeptWhereFilters(const TKeptWhereFilters&) = delete;
  TKeptWhereFilters& operator=(const TKeptWhereFilters&) = delete;

  bool Empty() const { return kept_.empty(); }
  bool Holds(const TFilter* Filter) const;

  // Drops every kept filter from its cursor and forgets it.
  void Clear();
  // Forgets every kept filter without touching the cursors (they were
  // closed, or their filters dropped with all others).
  void Forget() { kept_.clear(); }

  // Gives the kept filter of `Condition` the constants of `Fresh` (the
  // condition's evaluation tree for this execution) and evaluates it
  // again. False when there is no kept filter, or when `Fresh` has another
  // shape (the kept filter is then dropped).
  bool Rebind(const TExpToken& Condition, const TExpToken& Fresh, void* ClientData,
              pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID);

  // Makes `Eval` ready to be kept: a copy of it becomes the bounds tree, and
  // every constant of `Eval` refers to its copy there. Call before the
  // filter is added; hand the result to Keep.
  static TExpTokenPtr BindConstants(TExpToken& Eval);
  // Keeps `Filter`, added from the tree BindConstants prepared, when the
  // cursor's copy can be rebound (see above); answers whether it was kept.
  bool Keep(const TExpToken& Condition, TCursorInterface& Cursor, TFilter& Filter, TExpTokenPtr Bounds);

 private:
  struct TKept {
    TCursorInterface* Cursor = nullptr;
    TFilter* Filter = nullptr;
    TExpTokenPtr Bounds;
  };
  std::map<const TExpToken*, TKept> kept_;
};

}  // namespace vedrix
