/*
 * Keeps the values of an index definition consistent and finds definitions by name or by key
 * fields. The descending and expression bits of options_ and the two field lists depend on each
 * other, so the setters adjust one when another changes, and the order in which Assign and Add
 * call them matters. A lookup by fields first has the table bring the collection up to date; a
 * lookup by name searches it as it stands.
 */
#include "engine/components/index_defs.h"

#include "engine/components/table.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

using namespace db_messages;

std::string TVEDRIXIndexDef::Fields() const {
  return (options_ & ixExpression) != 0 ? std::string() : field_expression_;
}

// The same text still counts as a change for an expression index, since it turns the expression
// into a field list.
void TVEDRIXIndexDef::SetFields(std::string value) {
  if (value == field_expression_ && (options_ & ixExpression) == 0) return;
  options_ = static_cast<TIndexOptions>(options_ & ~ixExpression);
  field_expression_ = std::move(value);
  Changed();
}

// An empty list leaves ixDescending as it is; SetOptions is the way to turn that bit off.
void TVEDRIXIndexDef::SetDescFields(std::string value) {
  if (value == desc_fields_) return;
  if (!value.empty()) options_ = static_cast<TIndexOptions>(options_ | ixDescending);
  desc_fields_ = std::move(value);
  Changed();
}

void TVEDRIXIndexDef::SetOptions(TIndexOptions value) {
  if (value == options_) return;
  options_ = value;
  // Fields() reads options_, so the new options must be stored first.
  if ((options_ & ixDescending) != 0 && desc_fields_.empty()) desc_fields_ = Fields();
  Changed();
}

void TVEDRIXIndexDef::SetCompression(TIndexCompression value) {
  compression_ = value;
  Changed();
}

void TVEDRIXIndexDef::SetNoKeyStatistics(bool value) {
  no_key_statistics_ = value;
  Changed();
}

std::string TVEDRIXIndexDef::DisplayName() const {
  if (Name().empty() && (options_ & ixPrimary) != 0) return "<Primary>";
  return Name();
}

void TVEDRIXIndexDef::Assign(const TIndexDef& source) {
  TDefCollection* collection = Collection();
  if (collection != nullptr) collection->BeginUpdate();
  SetName(source.Name());
  SetFields(source.Fields());
  SetDescFields(source.DescFields());
  // The options go last: SetFields clears ixExpression and SetDescFields may add ixDescending, and
  // SetOptions then puts the source's own set in place.
  SetOptions(source.Options());
  compression_ = TIndexCompression::icNone;
  no_key_statistics_ = false;
  Changed();
  if (collection != nullptr) collection->EndUpdate();
}

void TVEDRIXIndexDef::Assign(const TVEDRIXIndexDef& source) {
  if (&source == this) return;
  TDefCollection* collection = Collection();
  if (collection != nullptr) collection->BeginUpdate();
  SetName(source.Name());
  SetFields(source.Fields());
  SetDescFields(source.DescFields());
  SetOptions(source.Options());
  compression_ = source.compression_;
  no_key_statistics_ = source.no_key_statistics_;
  Changed();
  if (collection != nullptr) collection->EndUpdate();
}

void TVEDRIXIndexDef::AssignTo(TIndexDef& dest) const {
  dest.SetName(Name());
  dest.SetFields(Fields());
  dest.SetDescFields(desc_fields_);
  dest.SetOptions(options_);
}

TVEDRIXIndexDef& TVEDRIXIndexDefs::AddIndexDef() {
  return static_cast<TVEDRIXIndexDef&>(AddItem(std::make_unique<TVEDRIXIndexDef>()));
}

TVEDRIXIndexDef& TVEDRIXIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                       const std::string& desc_fields, TIndexCompression compression,
                                       bool no_key_statistics) {
  // Checked before the item is made, so a duplicate name leaves the collection as it was.
  if (IndexOf(name) >= 0) DatabaseError(SDuplicateIndexName, {name});
  TVEDRIXIndexDef& item = AddIndexDef();
  item.SetName(name);
  item.SetFields(fields);
  item.SetDescFields(desc_fields);
  // SetDescFields may just have turned on ixDescending, which plain `options` would clear again:
  // with fields "Name;City", options 0 and desc_fields "City" the index stays descending on City.
  item.SetOptions(static_cast<TIndexOptions>(options | (item.Options() & ixDescending)));
  item.SetCompression(compression);
  item.SetNoKeyStatistics(no_key_statistics);
  return item;
}

TVEDRIXIndexDef& TVEDRIXIndexDefs::Find(std::string_view name) const {
  TNamedItem* item = FindItem(name);
  if (item == nullptr) DatabaseError(SIndexNotFound, {name});
  return static_cast<TVEDRIXIndexDef&>(*item);
}

TVEDRIXIndexDef& TVEDRIXIndexDefs::FindIndexForFields(std::string_view fields) {
  TVEDRIXIndexDef* found = GetIndexForFields(fields, false);
  if (found == nullptr) DatabaseError(SNoIndexForFields, {fields});
  return *found;
}

TVEDRIXIndexDef* TVEDRIXIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) {
  Update();
  const std::size_t length = fields.size();
  auto candidate = [&](const TVEDRIXIndexDef& def) {
    if ((def.Options() & (ixDescending | ixExpression)) != 0) return false;
    return !case_insensitive || (def.Options() & ixCaseInsensitive) != 0;
  };
  for (int i = 0; i < Count(); ++i) {
    TVEDRIXIndexDef& def = (*this)[i];
    if (candidate(def) && AnsiSameText(def.Fields(), fields)) return &def;
  }
  // Reached only when no list is equal, so an exact index wins over a longer one that stands
  // before it.
  for (int i = 0; i < Count(); ++i) {
    TVEDRIXIndexDef& def = (*this)[i];
    if (!candidate(def)) continue;
    const std::string own = def.Fields();
    if (own.size() < length || !AnsiSameText(std::string_view(own).substr(0, length), fields)) continue;
    // For `fields` "Name" a list "Name;City" passes because own[4] is ';', while "NameKey" fails
    // on 'K'.
    if (own.size() == length || own[length] == ';') return &def;
  }
  return nullptr;
}

void TVEDRIXIndexDefs::Update() { table_->UpdateIndexDefs(); }

}  // namespace vedrix
