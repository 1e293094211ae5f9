#include "cli/client/requests.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

#include <gtest/gtest.h>

#include "vantrel/json/json.h"

namespace vantrel::cli {
namespace {

using json::Value;

TEST(RowsOf, PicksColumnsInOrderWithDottedPathsAndNullsForAbsent) {
  // The second record has no n, and its owner is plain text, so the path owner.name meets a value
  // it can't step into. Both must give null, not an error.
  const Value records = json::parse(
      R"([{"name": "a", "owner": {"name": "ann"}, "n": 1}, {"name": "b", "owner": "x"}])");
  const std::vector<Row> rows = rows_of(records, {"n", "owner.name", "name", "missing"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{Value(1), Value("ann"), Value("a"), Value()}));
  EXPECT_EQ(rows[1], (Row{Value(), Value(), Value("b"), Value()}));
  // A lone object is no list of records, so it yields no rows even though it has the column.
  EXPECT_TRUE(rows_of(json::parse(R"({"a": 1})"), {"a"}).empty());
}

TEST(ItemsOf, TakesTheListItselfOrTheMemberElseNothing) {
  EXPECT_EQ(items_of(json::parse("[1, 2]"), "x"), json::parse("[1, 2]"));
  EXPECT_EQ(items_of(json::parse(R"({"x": [3]})"), "x"), json::parse("[3]"));
  // A member that exists but is not an array counts as no list at all.
  EXPECT_EQ(items_of(json::parse(R"({"x": {"y": 1}})"), "x"), Value::array());
  EXPECT_EQ(items_of(Value(), "x"), Value::array());
}

TEST(ItemsOf, RefersIntoAnLvalueAndMovesOutOfAnRvalue) {
  Value answer = json::parse(R"({"x": ["a long enough text to live on the heap"]})");
  const Value& list = items_of(answer, "x");
  EXPECT_EQ(&list, answer.find("x"));
  const Value number(1);
  // Two unrelated values without a list give the same address, so the fallback is one shared
  // object, not a copy made per call.
  EXPECT_EQ(&items_of(answer, "absent"), &items_of(number, "absent"));
  // Read before the move below. The text is too long for the usual in-object storage of short
  // strings, so a real move keeps this pointer while a copy would change it.
  const char* text = answer["x"].at(0).as_string().data();
  const Value moved = items_of(std::move(answer), "x");
  EXPECT_EQ(moved.at(0).as_string().data(), text);
}

TEST(TableRows, MakesOneRowPerElementOnlyForATable) {
  const Value list = json::parse(R"([{"n": 1}, {"n": 2}])");
  auto row = [](const Value& v) { return Row{v["n"]}; };
  EXPECT_EQ(table_rows("table", list, row), (std::vector<Row>{{Value(1)}, {Value(2)}}));
  EXPECT_TRUE(table_rows("json", list, row).empty());
  EXPECT_TRUE(table_rows("yaml", list, row).empty());
  EXPECT_TRUE(table_rows("table", Value::object(), row).empty());
}

TEST(BodyOf, LeavesOutAbsentNullEmptyTextAndEmptyListsButKeepsFalseAndZero) {
  const Value body = body_of({{"a", Value("x")},
                              {"absent", std::nullopt},
                              {"null", Value()},
                              {"empty", Value("")},
                              {"list", Value::array()},
                              {"zero", Value(0)},
                              {"no", Value(false)},
                              {"obj", Value::object()}});
  // Eight fields go in and four come out, in the order given. An empty object stays although an
  // empty array is dropped.
  EXPECT_EQ(json::write_plain(body), R"({"a":"x","zero":0,"no":false,"obj":{}})");
}

TEST(NoSuch, NamesTheThingInQuotes) {
  EXPECT_EQ(no_such("ticket", "T-1").not_found, "no such ticket 'T-1'");
  EXPECT_EQ(not_found_as("no such tenant: x").not_found, "no such tenant: x");
}

TEST(Join, JoinsTextsOrGivesTheEmptyMark) {
  EXPECT_EQ(join(json::parse(R"(["a", 2, true])"), ", "), "a, 2, yes");
  EXPECT_EQ(join(Value::array(), ", ", "none"), "none");
  EXPECT_EQ(join(Value(), ", ", "none"), "none");
  EXPECT_EQ(text_of(Value()), "");
  EXPECT_EQ(text_of(Value("a\nb")), "a\nb");
}

}  // namespace
}  // namespace vantrel::cli
