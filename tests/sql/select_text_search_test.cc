// TEXTSEARCH and TEXTOCCURS in SQL: a column of a source table answers them
// through the table's cursor and its full-text index.
#include "sql/select_test_util.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;

class SelectTextSearch : public SelectTest {
 protected:
  SelectTextSearch() {
    Prepare("CREATE TABLE notes (id INTEGER, body VARCHAR(60), CONSTRAINT pk PRIMARY KEY (id) "
            "TEXT INDEX (body))");
    Execute();
    Insert("notes", {{"1", "red green"},
                     {"2", "green blue green"},
                     {"3", "the red house"},
                     {"4", std::nullopt},
                     {"5", "reddish"}});
  }
};

TEST_F(SelectTextSearch, WhereAndColumnsAnswerFromTheTextIndex) {
  EXPECT_THAT(Query("SELECT id FROM notes WHERE TEXTSEARCH('red' IN body)"), ElementsAre("1", "3"));
  EXPECT_THAT(Query("SELECT id FROM notes WHERE TEXTSEARCH('red*' IN body)"),
              ElementsAre("1", "3", "5"));
  EXPECT_THAT(Query("SELECT id FROM notes WHERE TEXTSEARCH('green red' IN body)"), ElementsAre("1"));
  EXPECT_THAT(Query("SELECT id, TEXTOCCURS('green' IN body) FROM notes WHERE id < 4"),
              ElementsAre("1,1", "2,2", "3,0"));
  // Compared with an operator, TEXTSEARCH is evaluated row by row.
  EXPECT_THAT(Query("SELECT id FROM notes WHERE TEXTSEARCH('green' IN body) = FALSE"),
              ElementsAre("3", "4", "5"));
}

}  // namespace
}  // namespace vedrix::select_testing
