/*
 * Keeps ordered, owned lists of named field and index definitions and tells a listener when they
 * change. The setters defined here report through the item's Changed to the owning collection, if
 * there is one; the collection marks itself out of date at once and either calls OnChange or,
 * inside an update block, holds the call back. The Add methods therefore fill a definition first
 * and insert it last, so the listener sees it complete. Lookups go by name, or for indexes also by
 * field list, and answer items the collection still owns.
 */
#include "platform/db/field_defs.h"

#include <algorithm>

#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/field.h"

namespace vedrix {

void TNamedItem::SetName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  Changed();
}

int TNamedItem::Index() const {
  if (collection_ == nullptr) return -1;
  for (int i = 0; i < collection_->Count(); ++i) {
    if (&collection_->Item(i) == this) return i;
  }
  return -1;
}

void TNamedItem::Changed() {
  if (collection_ != nullptr) collection_->Changed();
}

int TDefCollection::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(items_[static_cast<std::size_t>(i)]->Name(), name)) return i;
  }
  return -1;
}

TNamedItem* TDefCollection::FindItem(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

// Positions outside 0 to Count() append. The item lives behind its own pointer, so the returned
// reference stays valid when the vector grows or shifts, until the item is removed.
TNamedItem& TDefCollection::AddItem(std::unique_ptr<TNamedItem> item, int position) {
  item->collection_ = this;
  auto at = position < 0 || position > Count() ? items_.end() : items_.begin() + position;
  TNamedItem& result = **items_.insert(at, std::move(item));
  Changed();
  return result;
}

// Matches by address, so an item of another collection is ignored. Erasing destroys the item: the
// caller's reference is already dead when OnChange runs.
void TDefCollection::Remove(TNamedItem& item) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == items_.end()) return;
  items_.erase(it);
  Changed();
}

void TDefCollection::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TDefCollection::EndUpdate() {
  if (update_count_ > 0 && --update_count_ == 0 && pending_change_) {
    // Reset before the call, so a handler that opens and closes its own update block without
    // changing anything does not trigger itself again.
    pending_change_ = false;
    if (OnChange) OnChange(*this);
  }
}

void TDefCollection::Changed() {
  updated_ = false;
  if (update_count_ > 0) {
    pending_change_ = true;
  } else if (OnChange) {
    OnChange(*this);
  }
}

void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed();
}

void TFieldDef::SetSize(int size) {
  if (size < 0) DatabaseError(db_messages::SInvalidFieldSize);
  size_ = size;
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  attributes_ = attributes;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  SetAttributes(required ? (attributes_ | faRequired) : (attributes_ & ~faRequired));
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required, int field_no) {
  if (name.empty()) DatabaseError(db_messages::SFieldNameMissing);
  auto def = std::make_unique<TFieldDef>();
  BeginUpdate();
  TFieldDef* added = nullptr;
  try {
    def->SetName(std::move(name));
    // Counted before the insertion: with three definitions present the new one gets 4.
    def->SetFieldNo(field_no != 0 ? field_no : Count() + 1);
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
    added = &static_cast<TFieldDef&>(AddItem(std::move(def)));
  } catch (...) {
    // Balances BeginUpdate when a step raises, such as SetSize on a negative size; otherwise later
    // OnChange calls would stay held back.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return *added;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TNamedItem* item = FindItem(name);
  if (item == nullptr) DatabaseError(db_messages::SFieldNotFound, {name});
  // The cast relies on the items being TFieldDef objects, although AddItem accepts any TNamedItem.
  return static_cast<TFieldDef&>(*item);
}

void TIndexDef::SetFields(std::string fields) {
  fields_ = std::move(fields);
  options_ &= static_cast<TIndexOptions>(~ixExpression);
  Changed();
}

void TIndexDef::SetDescFields(std::string fields) {
  // An empty list leaves ixDescending as it is; SetOptions can drop it.
  if (!fields.empty()) options_ |= ixDescending;
  desc_fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetCaseInsFields(std::string fields) {
  if (!fields.empty()) options_ |= ixCaseInsensitive;
  case_ins_fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetExpression(std::string expression) {
  expression_ = std::move(expression);
  if (!expression_.empty()) {
    options_ |= ixExpression;
    fields_.clear();
  }
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  Changed();
}

std::string TIndexDef::DisplayName() const {
  if (Name().empty() && (options_ & ixPrimary) != 0) return "<Primary>";
  return Name();
}

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseError(db_messages::SDuplicateIndexName, {name});
  auto def = std::make_unique<TIndexDef>();
  def->SetName(std::move(name));
  def->SetFields(std::move(fields));
  // Must come after SetFields, which clears ixExpression and would strip it from the given
  // options.
  def->SetOptions(options);
  return static_cast<TIndexDef&>(AddItem(std::move(def)));
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  TNamedItem* item = FindItem(name);
  if (item == nullptr) DatabaseError(db_messages::SIndexNotFound, {name});
  return static_cast<TIndexDef&>(*item);
}

// Two passes, so an exact match later in the list wins over a longer index before it. In the
// second pass the character after the prefix must be ";": for "Name", the index "Name;City" fits
// but "NameExt" does not. The lists are compared as text, so the order of the names matters.
// Without `case_insensitive`, indexes of both kinds qualify.
TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) const {
  auto candidate = [&](const TIndexDef& def) {
    if ((def.Options() & (ixDescending | ixExpression)) != 0) return false;
    return !case_insensitive || (def.Options() & ixCaseInsensitive) != 0;
  };
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = (*this)[i];
    if (candidate(def) && AnsiSameText(def.Fields(), fields)) return &def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = (*this)[i];
    const std::string& f = def.Fields();
    if (!candidate(def) || f.size() < fields.size()) continue;
    if (!AnsiSameText(std::string_view(f).substr(0, fields.size()), fields)) continue;
    if (f.size() == fields.size() || f[fields.size()] == ';') return &def;
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseError(db_messages::SNoIndexForFields, {fields});
  return *def;
}

}  // namespace vedrix
