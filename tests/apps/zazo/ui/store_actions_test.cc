// Every store action of zazo beside a second zazo program (a process of its
// own) on the same data root: the page shows the record, the other program
// changes it (a field the action writes, then a field the action reads),
// and the action runs as a user runs it. The other program's change must
// survive, and the action is either refused with the message that the
// record changed meanwhile or stores what the user typed or chose after
// the record was shown; no action stores a value nobody typed.
#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "apps/zazo/data/mpv_table_messages.h"
#include "apps/zazo/data/store_actions.h"
#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/year_page.h"
#include "other_program_fixture.h"

namespace zazo::ui::testing {
namespace {

using zazo::testing::kHoldRow;
using zazo::testing::kReleaseRow;
using zazo::testing::kSetField;
using zazo::testing::TFieldChange;

// Answers as a user who goes on would (Yes, OK, the input `InputText`),
// records every text, and lets a test act while a question is open.
class TGoingOnPrompt : public vedrix::qt::IPrompt {
 public:
  int TaskDialog(const vedrix::qt::TTaskDialogRequest& request) override {
    texts.push_back(request.Instruction.toStdString());
    return vedrix::qt::mrOk;
  }
  void Message(vedrix::qt::TMessageKind, const QString& text) override { texts.push_back(text.toStdString()); }
  int Confirm(vedrix::qt::TMessageKind, const QString& text, vedrix::qt::TCommonButtons) override {
    texts.push_back(text.toStdString());
    if (OnConfirm) OnConfirm(text.toStdString());
    return vedrix::qt::mrYes;
  }
  bool Input(const QString&, const QString& prompt, QString& value) override {
    texts.push_back(prompt.toStdString());
    value = InputText;
    return true;
  }
  QStringList OpenFiles(const vedrix::qt::TFileRequest&) override { return {}; }
  QString SaveFile(const vedrix::qt::TFileRequest&) override { return {}; }
  QString ChooseFolder(const QString&, const QString&) override { return {}; }

  std::vector<std::string> texts;
  QString InputText = QStringLiteral("Ostern");
  std::function<void(const std::string&)> OnConfirm;
};

enum TVariant { kSameField = 0, kReadField = 1, kLockHeld = 2 };
constexpr const char* kVariantNames[] = {"the field it writes", "a field it reads", "the row held"};

class StoreActionsTest : public OtherProgramTest {
 public:
  // The cases below drive the window as the fixture's own helpers do.
  using OtherProgramTest::other_;
  using TimePageTest::Click;
  using TimePageTest::ClickDay;
  using TimePageTest::Editing;
  using TimePageTest::Stored;
  using TimePageTest::Time;
  using ZazoUiTest::context_;
  using ZazoUiTest::GoToPage;
  using ZazoUiTest::window_;
  using zazo::testing::ZazoDataTest::Dm;
  using zazo::testing::ZazoDataTest::YearTable;

  void SetUp() override {
    ZazoUiTest::SetUp();
    BuildRoot();
    other_ = zazo::testing::StartOtherProgram(globals_, home_, clock_.Today());
    ASSERT_EQ(other_->Receive(), 's');
    dm_ = std::make_unique<Tdm>(defs_, going_on_, clock_);
    context_ = std::make_unique<TUiContext>(TUiContext{*dm_, going_on_, clock_});
    window_ = std::make_unique<TfrmMain>(*context_, TStartOptions{home_, temp_.Path()});
    ASSERT_EQ(window_->StartResult(), TStartResult::Running);
    window_->PasswordChange = [this] { ChangePassword(*context_, window_.get()); };
    SetPassword("ma1", "chef");
    SetPassword("ma2", "pw2");
    Show();
    LoginAndShowTimes("ma1", "chef");
  }

  bool Change(char command, const TFieldChange& change) {
    return zazo::testing::SendFieldChange(*other_, command, change);
  }
  static std::string DateKey(TDate date) { return std::to_string(DateNumber(date)); }
  static TFieldChange DayChange(TDate date, const char* field, const char* value) {
    return {"Y00001", "Datum", DateKey(date), field, value};
  }
  // The stored row of `change`, through a table of its own; its field equals
  // the changed value.
  bool Survives(const TFieldChange& change) {
    auto table = YearTable(change.Table);
    table->Open();
    bool found = false;
    if (change.KeyField.empty()) {
      table->First();
      found = !table->IsEmpty();
    } else if (change.KeyField == "Datum") {
      found = table->Locate("Datum", vedrix::TVariant::DateTime(std::stod(change.Key)), 0);
    } else {
      found = table->Locate(change.KeyField, vedrix::TVariant(std::stoi(change.Key)), 0);
    }
    if (!found) return false;
    const vedrix::TField& field = table->FieldByName(change.Field);
    const std::string& v = change.Value;
    if (v.empty()) return field.IsNull();
    if (field.IsNull()) return false;
    const std::string rest = v.substr(2);
    switch (v[0]) {
      case 't': return std::fabs(field.AsDateTime() * 24.0 - std::stod(rest)) < 1e-6;
      case 'i': return field.AsInteger() == std::stoi(rest);
      case 'f': return std::fabs(field.AsFloat() - std::stod(rest)) < 1e-9;
      case 'b': return field.AsBoolean() == (rest == "1");
      default: return field.AsString() == rest;
    }
  }
  bool ToldChanged(std::size_t from) const {
    for (std::size_t i = from; i < going_on_.texts.size(); ++i) {
      const std::string& text = going_on_.texts[i];
      if (text == zazo::SEditRecordChanged || text == zazo::SPostRecordChanged) return true;
    }
    return false;
  }
  TYearPage& Year() { return *static_cast<TYearPage*>(window_->Page(tabYear)); }
  TOptionsPage& Options() { return *static_cast<TOptionsPage*>(window_->Page(tabOptions)); }
  TEmployeesPage& Employees() { return *static_cast<TEmployeesPage*>(window_->Page(tabMA)); }
  // Leaves the page; a page that stays (its store refused) is left again.
  void LeaveTo(int page) {
    GoToPage(page);
    if (window_->PageControl()->currentIndex() != page) GoToPage(page);
    ASSERT_EQ(window_->PageControl()->currentIndex(), page);
  }
  void TypeOneKey(QWidget* widget, char key) {
    widget->setFocus();
    QTest::keyClick(widget, key);
    QApplication::processEvents();
  }
  void DoubleClickPlan(TDate date) {
    const int row = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    const int column = static_cast<int>(static_cast<unsigned>(date.day())) - 1;
    emit Year().Grid()->cellDoubleClicked(row, column);
  }
  // The stored day of ma1.
  TStored StoredDay(TDate date) { return Stored(date); }

  TGoingOnPrompt going_on_;
};

// One store action: `Show` brings the record onto the page, `ChangeFor`
// names the other program's change for a variant (none: the variant does
// not apply), `Store` runs the action as the user does, `StoredOwn` tells
// whether the action's own value is stored.
struct TStoreCase {
  std::function<void(StoreActionsTest&, int)> Show;
  std::function<std::optional<TFieldChange>(int)> ChangeFor;
  std::function<void(StoreActionsTest&, int)> Store;
  std::function<bool(StoreActionsTest&, int)> StoredOwn;
  bool ChangesWhileStoring = false;  // Store sends the change itself
};

// Each variant of each case on a day of its own (ma1's March 2024).
TDate CaseDay(int base, int variant) { return Day(static_cast<unsigned>(base + variant)); }

// A time page command on a day shown: `same` the field it writes, `read`
// the field it reads.
TStoreCase CommandCase(int base, const char* command, std::pair<const char*, const char*> same,
                       std::pair<const char*, const char*> read, std::function<bool(const TStored&)> own,
                       bool standard_first = false) {
  return {
      [base, command, standard_first](StoreActionsTest& t, int v) {
        t.ClickDay(CaseDay(base, v));
        if (standard_first) t.Click("Standardeingabe");
        (void)command;
      },
      [base, same, read](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        const auto& [field, value] = v == kSameField ? same : read;
        return StoreActionsTest::DayChange(CaseDay(base, v), field, value);
      },
      [command](StoreActionsTest& t, int) { t.Click(command); },
      [base, own](StoreActionsTest& t, int v) { return own(t.StoredDay(CaseDay(base, v))); },
  };
}

std::map<TStoreAction, TStoreCase> Cases() {
  std::map<TStoreAction, TStoreCase> cases;
  // A key typed into the remark and posted; with the row held by the other
  // program, the begin picker entered while the question is open.
  cases[TStoreAction::DayTyped] = {
      [](StoreActionsTest& t, int v) {
        t.ClickDay(CaseDay(4, v));
        if (v == kLockHeld) {
          ASSERT_TRUE(t.Change(kHoldRow, StoreActionsTest::DayChange(CaseDay(4, v), "", "")));
          t.going_on_.OnConfirm = [&t](const std::string&) {
            t.other_->Send(kReleaseRow);
            EXPECT_EQ(t.other_->Receive(), 'k');
            t.going_on_.OnConfirm = nullptr;
          };
        }
      },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        return v == kSameField ? StoreActionsTest::DayChange(CaseDay(4, v), "TagBemerkung", "s:Alpha")
                               : StoreActionsTest::DayChange(CaseDay(4, v), "Arbeitsbeginn", "t:10");
      },
      [](StoreActionsTest& t, int v) {
        if (v == kLockHeld) {
          ClickPicker(*t.Time().tpBeginn(), 0);
          t.TypeOneKey(t.Time().tpEnde(), '1');
          t.TypeOneKey(t.Time().tpEnde(), '7');
          t.Time().PageLeave();
          if (t.Editing()) t.Dm().tblCurr.Cancel();
          t.Time().Grid()->setFocus();
          QApplication::processEvents();
        } else {
          t.TypeOneKey(t.Time().edBemerkung(), 'B');
        }
        t.Time().PageLeave();
        if (t.Editing()) t.Dm().tblCurr.Cancel();
      },
      [](StoreActionsTest& t, int v) {
        const TStored s = t.StoredDay(CaseDay(4, v));
        // Never the picker's noon nobody typed.
        if (v == kLockHeld) return s.Record.Arbeitsbeginn != TTimeOfDay{12 * 3600000};
        return s.Bemerkung == "B";
      },
  };
  cases[TStoreAction::DayPickerCleared] = {
      [](StoreActionsTest& t, int v) {
        t.ClickDay(CaseDay(11, v));
        t.Click("Standardeingabe");
      },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        return v == kSameField ? StoreActionsTest::DayChange(CaseDay(11, v), "Arbeitsbeginn", "t:7")
                               : StoreActionsTest::DayChange(CaseDay(11, v), "TagBemerkung", "s:Anders");
      },
      [](StoreActionsTest& t, int) {
        // Both times, since the day rule refuses an end without begin.
        t.TypeOneKey(t.Time().tpBeginn(), 'x');
        t.TypeOneKey(t.Time().tpEnde(), 'x');
        t.Time().PageLeave();
        if (t.Editing()) t.Dm().tblCurr.Cancel();
      },
      [](StoreActionsTest& t, int v) { return !t.StoredDay(CaseDay(11, v)).Record.Arbeitsbeginn.has_value(); },
  };
  cases[TStoreAction::Standardeingabe] = {
      [](StoreActionsTest& t, int v) { t.ClickDay(v == kSameField ? Day(13) : Day(18)); },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kSameField) return StoreActionsTest::DayChange(Day(13), "Arbeitsbeginn", "t:10");
        // The model's Monday (the day shown is a Monday) of 6 hours.
        if (v == kReadField) return TFieldChange{"modell", "ModellID", "1", "MoSumme", "f:6"};
        return std::nullopt;
      },
      [](StoreActionsTest& t, int) { t.Click("Standardeingabe"); },
      [](StoreActionsTest& t, int v) {
        const TStored s = t.StoredDay(v == kSameField ? Day(13) : Day(18));
        return v == kSameField ? s.Record.Arbeitsbeginn == TTimeOfDay{8 * 3600000} : s.Record.SollArbeitszeit == 6.0;
      },
  };
  const auto category_is = [](const char* category) {
    return [category](const TStored& s) { return s.Record.TagKategorie == category; };
  };
  cases[TStoreAction::Tarifurlaub] = CommandCase(19, "Tarifurlaub", {"TagKategorie", "s:Krank"},
                                                 {"Arbeitsbeginn", "t:10"}, category_is("Tarifurlaub"));
  cases[TStoreAction::Sonderurlaub] = CommandCase(21, "Sonderurlaub", {"TagKategorie", "s:Krank"},
                                                  {"Arbeitsbeginn", "t:10"}, category_is("Sonderurlaub"));
  cases[TStoreAction::Krankentag] = CommandCase(23, "Krankentag", {"TagKategorie", "s:Sonderurlaub"},
                                                {"Arbeitsbeginn", "t:10"}, category_is("Krank"));
  const auto art_is = [](const char* art) { return [art](const TStored& s) { return s.Record.TagArt == art; }; };
  cases[TStoreAction::Feiertag] =
      CommandCase(7, "Feiertag", {"TagArt", "s:Sondertag"}, {"TagBemerkung", "s:Anders"}, art_is("Feiertag"));
  cases[TStoreAction::Sondertag] =
      CommandCase(9, "Sondertag", {"TagArt", "s:Feiertag"}, {"TagBemerkung", "s:Anders"}, art_is("Sondertag"));
  cases[TStoreAction::Ruecksetzen] = CommandCase(
      25, "Rücksetzen", {"Arbeitsbeginn", "t:10"}, {"TagBemerkung", "s:Anders"},
      [](const TStored& s) { return !s.Record.Arbeitsbeginn && s.Bemerkung.empty(); }, true);
  cases[TStoreAction::AbwesenheitRuecksetzen] =
      CommandCase(27, "Abwesenheit rücksetzen", {"AbwesendBeginn", "t:9"}, {"TagKategorie", "s:Krank"},
                  [](const TStored& s) { return !s.Record.AbwesendBeginn; }, true);
  cases[TStoreAction::EingabeWieVortag] = {
      [](StoreActionsTest& t, int v) { t.ClickDay(CaseDay(14, v)); },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kSameField) return StoreActionsTest::DayChange(CaseDay(14, v), "TagBemerkung", "s:Anders");
        // The previous day, which the copy reads.
        if (v == kReadField) return StoreActionsTest::DayChange(CaseDay(13, v), "TagBemerkung", "s:Vortag");
        return std::nullopt;
      },
      [](StoreActionsTest& t, int) { t.Click("Eingabe wie Vortag"); },
      [](StoreActionsTest& t, int v) {
        const TStored s = t.StoredDay(CaseDay(14, v));
        return v == kSameField ? s.Bemerkung.empty() : s.Bemerkung == "Vortag";
      },
  };
  // The plan shows 1 and 2 March without leave; the other program gives
  // the one leave, the other sick: the double-click that decides from the
  // cell would remove the leave or overwrite the sick day.
  cases[TStoreAction::YearPlanLeave] = {
      [](StoreActionsTest& t, int v) {
        t.ClickDay(CaseDay(1, v));
        t.GoToPage(tabYear);
      },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        return v == kSameField ? StoreActionsTest::DayChange(CaseDay(1, v), "Urlaubstag", "i:1")
                               : StoreActionsTest::DayChange(CaseDay(1, v), "TagKategorie", "s:Krank");
      },
      [](StoreActionsTest& t, int v) {
        t.DoubleClickPlan(CaseDay(1, v));
        t.LeaveTo(tabZeiten);
      },
      [](StoreActionsTest& t, int v) {
        const TStored s = t.StoredDay(CaseDay(1, v));
        return v == kSameField ? !s.Urlaubstag : s.Record.TagKategorie == "Tarifurlaub";
      },
  };
  // Item: B sets the minimum length, A unchecks the export and leaves.
  cases[TStoreAction::Options] = {
      [](StoreActionsTest& t, int) { t.GoToPage(tabOptions); },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        return TFieldChange{"db", "", "", "MinPassLength", v == kSameField ? "i:4" : "i:5"};
      },
      [](StoreActionsTest& t, int v) {
        if (v == kSameField) {
          t.Options().MinPassLength()->setValue(6);
        } else {
          t.Options().ExportAllowed()->setChecked(false);
        }
        t.LeaveTo(tabZeiten);
      },
      [](StoreActionsTest& t, int v) {
        auto db = t.YearTable("db");
        db->Open();
        return v == kSameField ? db->FieldByName("MinPassLength").AsInteger() == 6
                               : !db->FieldByName("ExportAllowed").AsBoolean();
      },
  };
  // The other program changes the employee while the question is open.
  cases[TStoreAction::EmployeeResetPassword] = {
      [](StoreActionsTest& t, int) {
        t.GoToPage(tabMA);
        ASSERT_TRUE(t.Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma2"), 0));
      },
      [](int v) -> std::optional<TFieldChange> {
        if (v == kLockHeld) return std::nullopt;
        return v == kSameField ? TFieldChange{"mitarbeiter", "MitarbeiterID", "2", "LoginPasswort", "s:neu"}
                               : TFieldChange{"mitarbeiter", "MitarbeiterID", "2", "Name", "s:Anders"};
      },
      [](StoreActionsTest& t, int v) {
        t.going_on_.OnConfirm = [&t, v](const std::string&) {
          t.going_on_.OnConfirm = nullptr;
          const TFieldChange change =
              v == kSameField ? TFieldChange{"mitarbeiter", "MitarbeiterID", "2", "LoginPasswort", "s:neu"}
                              : TFieldChange{"mitarbeiter", "MitarbeiterID", "2", "Name", "s:Anders"};
          EXPECT_TRUE(t.Change(kSetField, change));
        };
        t.Employees().ResetPassword();
        t.LeaveTo(tabZeiten);
      },
      [](StoreActionsTest& t, int) {
        auto ma = t.YearTable("mitarbeiter");
        ma->Open();
        return ma->Locate("MitarbeiterID", vedrix::TVariant(2), 0) && ma->FieldByName("LoginPasswort").IsNull();
      },
      true,
  };
  // The dialog is open when the other program raises the minimum to 8; a
  // 3-character password is typed and OK pressed.
  cases[TStoreAction::PasswordChange] = {
      [](StoreActionsTest&, int) {},
      [](int v) -> std::optional<TFieldChange> {
        if (v != kReadField) return std::nullopt;
        return TFieldChange{"db", "", "", "MinPassLength", "i:8"};
      },
      [](StoreActionsTest& t, int) {
        t.Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma1"), 0);
        QTimer::singleShot(0, [&t] {
          EXPECT_TRUE(t.Change(kSetField, TFieldChange{"db", "", "", "MinPassLength", "i:8"}));
          auto* dialog = dynamic_cast<TPasswordDialog*>(QApplication::activeModalWidget());
          if (dialog == nullptr) return;
          dialog->OldEdit()->setText("chef");
          dialog->NewEdit()->setText("abc");
          dialog->AgainEdit()->setText("abc");
          dialog->OkClicked();
          if (dialog->isVisible()) dialog->reject();
        });
        ChangePassword(*t.context_, t.window_.get());
      },
      [](StoreActionsTest& t, int) {
        auto ma = t.YearTable("mitarbeiter");
        ma->Open();
        return ma->Locate("MitarbeiterID", vedrix::TVariant(1), 0) && ma->FieldByName("LoginPasswort").AsString() == "abc";
      },
      true,
  };
  return cases;
}

// The actions whose two-program case is still to be written, each with the
// reason; the test names them so that none is forgotten.
const std::map<TStoreAction, const char*> kWithoutCase = {
    {TStoreAction::CalendarChanges, "writes typed rows into every day table; no record is shown"},
    {TStoreAction::NewYearState, "year creation is refused while another program is open"},
    {TStoreAction::EmployeeTyped, "typed values take the same edit as DayTyped"},
    {TStoreAction::EmployeePicture, "needs a picture file chosen"},
    {TStoreAction::EmployeeAdminFallback, "follows a post that left no administrator"},
    {TStoreAction::ModelTyped, "typed values take the same edit as DayTyped"},
    {TStoreAction::PickList, "a file, not a record"},
};

TEST_F(StoreActionsTest, NoActionOverwritesWhatAnotherProgramStoredSinceTheRecordWasShown) {
  const std::map<TStoreAction, TStoreCase> cases = Cases();
  int run = 0;
  for (const TStoreActionInfo& info : kStoreActions) {
    const auto found = cases.find(info.Action);
    if (found == cases.end()) {
      EXPECT_TRUE(kWithoutCase.count(info.Action)) << info.Name << " has no case";
      continue;
    }
    ++run;
    const TStoreCase& c = found->second;
    for (int variant : {kSameField, kReadField, kLockHeld}) {
      const std::optional<TFieldChange> change = c.ChangeFor(variant);
      if (!change && variant != kLockHeld) continue;
      if (variant == kLockHeld && info.Action != TStoreAction::DayTyped) continue;
      SCOPED_TRACE(std::string(info.Name) + ", the other program changes " + kVariantNames[variant]);
      c.Show(*this, variant);
      if (HasFatalFailure()) return;
      if (change && !c.ChangesWhileStoring && !Change(kSetField, *change)) {
        ADD_FAILURE() << "the other program could not store its change; db state "
                      << static_cast<int>(Dm().tblDB.State()) << ", ma state " << static_cast<int>(Dm().tblMA.State());
        for (const std::string& text : going_on_.texts) std::printf("  asked: %s\n", text.c_str());
      }
      const std::size_t told_from = going_on_.texts.size();
      c.Store(*this, variant);
      if (HasFatalFailure()) return;
      const bool survives = !change || Survives(*change);
      const bool told = ToldChanged(told_from);
      const bool own = c.StoredOwn(*this, variant);
      EXPECT_TRUE(survives) << "the other program's change is lost";
      if (info.Action == TStoreAction::PasswordChange) {
        EXPECT_FALSE(own) << "a password shorter than the stored minimum is stored";
      } else if (variant == kLockHeld) {
        EXPECT_TRUE(own) << "a value nobody typed is stored";
      } else {
        EXPECT_TRUE(told || own) << "neither refused nor stored";
      }
      if (Editing()) Dm().tblCurr.Cancel();
      if (window_->PageControl()->currentIndex() != tabZeiten) LeaveTo(tabZeiten);
    }
  }
  std::printf("store actions: %zu listed, %d with a two-program case\n", kStoreActions.size(), run);
}

}  // namespace
}  // namespace zazo::ui::testing
