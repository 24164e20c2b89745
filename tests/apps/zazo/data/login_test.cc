// Logging an employee in: by login name and password, or by password alone
// with the simple login; names and passwords compare exactly, an employee
// without a password never gets in, and a refusal changes nothing but shows
// "Login fehlgeschlagen".
#include "apps/zazo/data/login.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

class LoginTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 3});
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
    SetPassword("ma1", "chef");
    SetPassword("ma2", "pw2");
    // ma3 has no password.
  }
  void SetPassword(const char* login, const char* password) {
    ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant(login), 0));
    Dm().tblMA.Edit();
    Dm().tblMA.FieldByName("LoginPasswort").SetAsString(password);
    Dm().tblMA.Post();
  }
};

TEST_F(LoginTest, NameAndPasswordMustBothMatchExactly) {
  struct TCase {
    bool simple;
    const char* name;
    const char* password;
    const char* day_table;  // nullptr: refused
    bool admin;
  };
  const TCase cases[] = {
      {false, "ma2", "pw2", "Y00002", false},
      {false, "ma1", "chef", "Y00001", true},
      {false, "ma2", "PW2", nullptr, false},
      {false, "Ma2", "pw2", nullptr, false},
      {false, "ma2", "chef", nullptr, false},
      {false, "ma3", "", nullptr, false},
      {false, "niemand", "pw2", nullptr, false},
      // The simple login: the password alone selects the employee.
      {true, "", "pw2", "Y00002", false},
      {true, "ma1", "pw2", "Y00002", false},
      {true, "ma3", "", nullptr, false},
      {true, "", "PW2", nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.simple ? "simple " : "") + c.name + "/" + c.password);
    defs_.App.LoginSimple = c.simple;
    Dm().tblCurr.Close();
    defs_.User.UserIsAdmin = !c.admin;
    const std::size_t asked = prompt_.Asked().size();
    if (c.day_table == nullptr) {
      prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
      EXPECT_EQ(LoginEmployee(Dm(), c.name, c.password), TLoginResult::Failed);
      ASSERT_EQ(prompt_.Asked().size(), asked + 1);
      EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title.toStdString(), "Login fehlgeschlagen");
      EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction.toStdString(), "Benutzername oder Passwort falsch!");
      EXPECT_EQ(defs_.User.UserIsAdmin, !c.admin);  // unchanged
    } else {
      EXPECT_EQ(LoginEmployee(Dm(), c.name, c.password), TLoginResult::LoggedIn);
      EXPECT_EQ(prompt_.Asked().size(), asked);
      EXPECT_TRUE(Dm().tblCurr.Active());
      EXPECT_EQ(Dm().tblCurr.TableName(), c.day_table);
      EXPECT_EQ(defs_.User.UserIsAdmin, c.admin);
      EXPECT_TRUE(Dm().qryJahr.Active());
    }
  }
}

TEST_F(LoginTest, AMissingDayTableIsMadeFromTheTemplateAtLogin) {
  auto table = YearTable("Y00002");
  table->DeleteTable();
  ASSERT_FALSE(Exists(YearFolder() + "Y00002.dat"));
  EXPECT_EQ(LoginEmployee(Dm(), "ma2", "pw2"), TLoginResult::LoggedIn);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_EQ(Dm().tblCurr.RecordCount(), 366);
  EXPECT_EQ(Dm().tblCurr.FieldByName("MaID").AsInteger(), 2);
}

// The login steps the main window shows: master password, the logged-in
// employee remembered and forgotten, the password offer and the automatic
// login's credentials.
TEST_F(LoginTest, TheLoginClassLogsInAndOutAndOffersPasswords) {
  TLogin login(Dm());
  EXPECT_FALSE(login.LoggedIn());
  EXPECT_EQ(MasterPassword().size(), 12u);
  // The master password: the employee the name names, as administrator,
  // whatever his own password and right.
  EXPECT_EQ(login.LogIn("ma3", MasterPassword()), TLoginResult::LoggedIn);
  EXPECT_TRUE(login.LoggedIn());
  EXPECT_TRUE(defs_.User.UserIsAdmin);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_EQ(Dm().LoggedInEmployee, 3);
  EXPECT_EQ(login.UserCaption(), "Vorname 3 Mitarbeiter 3");
  login.LogOut();
  EXPECT_FALSE(login.LoggedIn());
  EXPECT_FALSE(defs_.User.UserIsAdmin);
  EXPECT_EQ(Dm().LoggedInEmployee, 0);
  EXPECT_EQ(Dm().tblMA.IndexName(), "LoginName_sx");
  // An employee: no right; a refusal leaves nobody logged in.
  EXPECT_EQ(login.LogIn("ma2", "pw2"), TLoginResult::LoggedIn);
  EXPECT_FALSE(defs_.User.UserIsAdmin);
  EXPECT_EQ(Dm().LoggedInEmployee, 2);
  login.LogOut();
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(login.LogIn("ma2", "falsch"), TLoginResult::Failed);
  EXPECT_FALSE(login.LoggedIn());
  EXPECT_EQ(Dm().LoggedInEmployee, 0);

  // The password offer: only to the employee the name names exactly, and
  // only when he has none.
  struct TOffer {
    const char* name;
    bool offered;
  };
  for (const TOffer& c : {TOffer{"ma3", true}, TOffer{"ma2", false}, TOffer{"MA3", false}, TOffer{"", false},
                          TOffer{"niemand", false}}) {
    EXPECT_EQ(login.OffersPassword(c.name), c.offered) << c.name;
  }
  EXPECT_TRUE(login.OffersPassword("ma3"));
  EXPECT_EQ(Dm().tblMA.FieldByName("LoginName").AsString(), "ma3");

  // The automatic login's credentials: the first employee by login name.
  EXPECT_FALSE(login.SkipCredentials());
  defs_.App.LoginSkip = true;
  const auto skip = login.SkipCredentials();
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->LoginName, "ma1");
  EXPECT_EQ(skip->Password, "chef");
}

}  // namespace
}  // namespace zazo::testing
