/*
 * Shows the settings row of the open year in controls and writes the controls back to it.
 * ShowAppOptions rereads the row into Defs().App, remembers it in shown_ and fills the controls.
 * SaveAppOptions goes the other way through a copy of the settings, which becomes the live one
 * only after the row was stored, or when there is no row to store. The remembered row lets the
 * store detect that another program changed it in between. The constructor only builds the
 * controls, so ShowAppOptions must run before the first save.
 */
#include "apps/zazo/ui/options_page.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/common/gradient.h"
#include "apps/common/german.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/rules/holidays.h"
#include "apps/zazo/ui/options_commands.h"
#include "apps/zazo/ui/page_tools.h"
#include "apps/zazo/ui/password_dialog.h"

namespace zazo::ui {

namespace {

// The colours a colour box lists, by their platform names, with the names
// the box shows.
constexpr std::array<std::pair<const char*, const char*>, 21> kNamedColors = {{
    {"clBlack", "Schwarz"},      {"clMaroon", "Kastanienbraun"}, {"clGreen", "Grün"},
    {"clOlive", "Olivgrün"},     {"clNavy", "Marineblau"},       {"clPurple", "Purpur"},
    {"clTeal", "Petrol"},        {"clGray", "Grau"},             {"clSilver", "Silber"},
    {"clRed", "Rot"},            {"clLime", "Hellgrün"},         {"clYellow", "Gelb"},
    {"clBlue", "Blau"},          {"clFuchsia", "Fuchsia"},       {"clAqua", "Aqua"},
    {"clWhite", "Weiß"},         {"clMoneyGreen", "Mintgrün"},   {"clSkyBlue", "Himmelblau"},
    {"clCream", "Creme"},        {"clMedGray", "Mittelgrau"},    {"clDefault", "Standard"},
}};

// The captions, kColorFields, Colors() and colors_ share one order: index 2 is "TarifUrlaub",
// "ColorUrlaub" and app.ColorUrlaub. Reordering one of them alone would show or store a colour
// under another's name.
constexpr std::array<const char*, 6> kColorCaptions = {"Wochenende",   "Krankentage", "TarifUrlaub",
                                                       "Sonderurlaub", "Feiertage",   "Sondertag"};
// These names serve twice, as object names of the boxes and as the field names SaveAppOptions
// writes.
constexpr std::array<const char*, 6> kColorFields = {"ColorWE",           "ColorKrank",    "ColorUrlaub",
                                                     "ColorSonderurlaub", "ColorFeiertag", "ColorSondertag"};

// The pointers lead into `app` and are valid only while it lives. Loading uses them on the live
// settings, saving on a copy.
std::array<TColor*, 6> Colors(TApp& app) {
  return {&app.ColorWE, &app.ColorKrank, &app.ColorUrlaub, &app.ColorSonderurlaub, &app.ColorFeiertag,
          &app.ColorSondertag};
}

// The default colour is drawn as the palette's Base colour; any other goes through ResolveColor.
QIcon Swatch(TColor color, const QPalette& palette) {
  QPixmap pixmap(16, 12);
  pixmap.fill(color == kDefaultColor ? palette.color(QPalette::Base) : vedrix::qt::ResolveColor(color, palette));
  return QIcon(pixmap);
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  for (const auto& [name, caption] : kNamedColors) {
    // A name that does not parse becomes the default colour, so the list keeps all its entries.
    const TColor color = ColorFromText(name).value_or(kDefaultColor);
    // The colour is kept as uint in the item data; SetSelected searches and Selected reads with
    // the same type, so the casts must stay alike.
    addItem(Swatch(color, palette()), QString::fromUtf8(caption), static_cast<uint>(color));
  }
}

// An unlisted colour is appended under its text form and stays in the list, so choosing it again
// finds that entry. In a fresh box with 21 named colours, indexes 0 to 20, the first such colour
// gets index 21.
void TColorBox::SetSelected(TColor color) {
  int index = findData(static_cast<uint>(color));
  if (index < 0) {
    addItem(Swatch(color, palette()), QString::fromStdString(ColorToText(color)), static_cast<uint>(color));
    index = count() - 1;
  }
  setCurrentIndex(index);
}

// A box with nothing selected reads as the default colour.
TColor TColorBox::Selected() const {
  return currentIndex() < 0 ? kDefaultColor : static_cast<TColor>(currentData().toUInt());
}

TOptionsPage::TOptionsPage(TUiContext& context, QWidget* parent) : TZazoPage(context, parent) {
  setObjectName(QStringLiteral("tabOptions"));
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  outer->addLayout(top);

  auto* colors = new QGroupBox(QStringLiteral("Farben"), this);
  auto* color_form = new QFormLayout(colors);
  for (std::size_t i = 0; i < colors_.size(); ++i) {
    colors_[i] = new TColorBox(colors);
    colors_[i]->setObjectName(QString::fromUtf8(kColorFields[i]));
    color_form->addRow(QString::fromUtf8(kColorCaptions[i]), colors_[i]);
  }
  top->addWidget(colors);

  auto* settings = new QGroupBox(QStringLiteral("Einstellungen"), this);
  auto* form = new QFormLayout(settings);
  min_pass_length_ = new QSpinBox(settings);
  min_pass_length_->setObjectName(QStringLiteral("seMinPassLength"));
  // A first range only; ShowAppOptions lowers the maximum to what the password field can hold.
  min_pass_length_->setRange(0, 50);
  state_ = new QComboBox(settings);
  state_->setObjectName(QStringLiteral("cbxBLand"));
  export_allowed_ = new QCheckBox(QStringLiteral("Daten-Export erlauben"), settings);
  login_skip_ = new QCheckBox(QStringLiteral("Anmeldung überspringen"), settings);
  login_simple_ = new QCheckBox(QStringLiteral("Einfache Anmeldung  erlauben"), settings);
  form->addRow(QStringLiteral("Passwort Mindestlänge Zeichen"), min_pass_length_);
  form->addRow(QStringLiteral("Ihr Bundesland"), state_);
  form->addRow(QString(), export_allowed_);
  form->addRow(QString(), login_skip_);
  form->addRow(QString(), login_simple_);
  top->addWidget(settings, 1);

  // Filled by the year part of the program.
  year_box_ = new QGroupBox(QStringLiteral("Jahrgänge"), this);
  year_box_->setObjectName(QStringLiteral("grpYears"));
  // The layout installs itself on the group box, which then owns it, so no pointer is kept.
  new QVBoxLayout(year_box_);
  outer->addWidget(year_box_, 1);
  // Filled with the service commands.
  command_row_ = new QWidget(this);
  command_row_->setObjectName(QStringLiteral("OptionsCommands"));
  auto* row = new QHBoxLayout(command_row_);
  row->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(command_row_);
  auto* commands = new TOptionsCommands(context, command_row_);
  // A restore may have replaced the settings row, so it is read and shown anew. The widget is a
  // descendant of the page, so the captured `this` outlives the callback.
  commands->OnRestored = [this] { ShowAppOptions(); };
  row->addWidget(commands);
  vedrix::qt::UseGermanFormats(this);
}

void TOptionsPage::ShowAppOptions() {
  // The row as it stands now: another program may have changed it since
  // this one opened the year, and leaving the page writes what it shows.
  RereadDatabaseSettings(Context().dm);
  // Taken after the reread and before the controls are filled, so it describes the row the user
  // sees.
  shown_ = TShownRecord::Of(Context().dm.tblDB);
  TApp& app = Context().dm.Defs().App;
  const std::array<TColor*, 6> values = Colors(app);
  for (std::size_t i = 0; i < colors_.size(); ++i) colors_[i]->SetSelected(*values[i]);
  // A minimum longer than a password can be would make every password
  // impossible: the field's size is the most it may be.
  min_pass_length_->setMaximum(std::min(50, PasswordFieldSize(Context().dm)));
  // The maximum must be set first, because the spin box clamps the value to it. With a field of 15
  // characters a stored minimum of 20 is shown as 15.
  min_pass_length_->setValue(app.MinPassLength);
  // This method runs on every entry to the page; filling the list again would double the names.
  if (state_->count() == 0) {
    for (std::string_view name : BLandNames) state_->addItem(Utf8(name));
  }
  // BLand is an index into BLandNames. A closed or empty table or a NULL field shows the first
  // state, while a number outside the list leaves nothing selected.
  int state = 0;
  TZazoTable& db = Context().dm.tblDB;
  if (db.Active() && !db.IsEmpty() && !db.FieldByName("BLand").IsNull()) state = db.FieldByName("BLand").AsInteger();
  state_->setCurrentIndex(state >= 0 && state < state_->count() ? state : -1);
  export_allowed_->setChecked(app.ExportAllowed);
  login_skip_->setChecked(app.LoginSkip);
  login_simple_->setChecked(app.LoginSimple);
}

bool TOptionsPage::SaveAppOptions() {
  // Work on a copy, so a refused or failed store leaves the live settings as they were.
  TApp shown_app = Context().dm.Defs().App;
  TApp& app = shown_app;
  const std::array<TColor*, 6> values = Colors(app);
  for (std::size_t i = 0; i < colors_.size(); ++i) *values[i] = colors_[i]->Selected();
  // The field size is applied again, since the spin box only knows the size found when the page
  // was last shown.
  app.MinPassLength = std::min(min_pass_length_->value(), PasswordFieldSize(Context().dm));
  app.ExportAllowed = export_allowed_->isChecked();
  app.LoginSkip = login_skip_->isChecked();
  app.LoginSimple = login_simple_->isChecked();
  TZazoTable& db = Context().dm.tblDB;
  // Without a row the values take effect in the running program alone, and the page may still be
  // left.
  if (!db.Active() || db.IsEmpty()) {
    Context().dm.Defs().App = app;
    return true;
  }
  // If StoreRecord throws, RunCommand handles the exception and this value stays. The page is then
  // neither taken as stored nor reloaded, and the user's entries remain.
  TStoreResult result = TStoreResult::Refused;
  const bool ran = RunCommand(Context().prompt, [&] {
    result = StoreRecord(db, shown_, [&](TMPVTable& row) {
      for (std::size_t i = 0; i < colors_.size(); ++i) {
        row.FieldByName(kColorFields[i]).SetAsString(ColorToText(*values[i]));
      }
      row.FieldByName("MinPassLength").SetAsInteger(app.MinPassLength);
      row.FieldByName("BLand").SetAsInteger(state_->currentIndex());
      row.FieldByName("ExportAllowed").SetAsBoolean(app.ExportAllowed);
      row.FieldByName("LoginSkip").SetAsBoolean(app.LoginSkip);
      row.FieldByName("LoginSimple").SetAsBoolean(app.LoginSimple);
    }, true);
  });
  if (ran && result == TStoreResult::Stored) {
    Context().dm.Defs().App = app;
    // The row now holds the page's own values. Against the old snapshot the next save would take
    // them for another program's change.
    shown_ = TShownRecord::Of(db);
    return true;
  }
  if (result == TStoreResult::Changed) {
    // Another program changed the settings since the page showed them: the
    // page shows them as stored, and stays for the user to look.
    ShowAppOptions();
  }
  return false;
}

}  // namespace zazo::ui
