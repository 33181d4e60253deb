// Request types read through one list of their members: the shape the reader checks and
// the struct filled from what it accepted come from the same declaration.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"

using namespace tolvane;

namespace {

struct Every {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> ids;
  std::optional<std::uint64_t> most;
  std::int64_t offset = 0;
  std::uint32_t points = 0;
  std::uint16_t port = 0;
  double weight = 0.0;
  bool flag = false;
  json::value extra;
  std::vector<std::optional<double>> values;
  std::optional<std::string> untouched = std::string("kept");
};

const body::Shape<Every>& every_shape() {
  using namespace body;
  static const Shape<Every> shape("Every", {
                                               member("name", &Every::name),
                                               member_or("note", &Every::note),
                                               member("ids", &Every::ids),
                                               member_or("most", &Every::most),
                                               member_or("offset", &Every::offset),
                                               member_or("points", &Every::points, json::value(2000)),
                                               member_or("port", &Every::port),
                                               member_or("weight", &Every::weight),
                                               member_or("flag", &Every::flag, json::value(false), {"f"}),
                                               member_or("extra", &Every::extra, json::value(nullptr)),
                                               member_or("values", &Every::values),
                                               member_or("untouched", &Every::untouched),
                                           });
  return shape;
}

// The body read against the shape and then into the struct, or the reader's refusal.
std::variant<Every, std::string> read(std::string_view text) {
  auto result = body::read_json(text, every_shape().type());
  if (const auto* err = std::get_if<body::Error>(&result)) return err->display();
  return every_shape().read(std::get<json::value>(result));
}

TEST(BodyShape, EveryAcceptedValueReachesItsMember) {
  auto r = read(R"({"name":"n","note":"a","ids":["x","y"],"most":18446744073709551615,"offset":-9223372036854775808,)"
                R"("points":7,"port":65535,"weight":3,"f":true,"extra":{"k":[1]},"values":[1.5,null],"unknown":1})");
  ASSERT_TRUE(std::holds_alternative<Every>(r)) << std::get<std::string>(r);
  const auto& e = std::get<Every>(r);
  EXPECT_EQ(e.name, "n");
  EXPECT_EQ(e.note, "a");
  EXPECT_EQ(e.ids, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(e.most, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(e.offset, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(e.points, 7u);
  EXPECT_EQ(e.port, 65535u);
  EXPECT_EQ(e.weight, 3.0);
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(json::write_compact(e.extra), R"({"k":[1]})");
  EXPECT_EQ(e.values, (std::vector<std::optional<double>>{1.5, std::nullopt}));
  EXPECT_EQ(e.untouched, "kept");
}

TEST(BodyShape, AbsentKeysTakeTheirDefaultsOrKeepTheMember) {
  auto r = read(R"({"name":"n","ids":[],"most":null,"note":null})");
  ASSERT_TRUE(std::holds_alternative<Every>(r)) << std::get<std::string>(r);
  const auto& e = std::get<Every>(r);
  EXPECT_FALSE(e.note);
  EXPECT_FALSE(e.most);
  EXPECT_EQ(e.points, 2000u);
  EXPECT_FALSE(e.flag);
  EXPECT_TRUE(e.extra.is_null());
  EXPECT_EQ(e.untouched, "kept");
}

// The member's type is the type checked: a value the member cannot hold is refused with
// the reader's own message, never read into it.
TEST(BodyShape, TheMemberTypeIsTheCheckedType) {
  struct {
    const char* body;
    const char* refusal;
  } cases[] = {
      {R"({"name":"n","ids":[],"most":-1})", "most: invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"name":"n","ids":[],"port":65536})", "port: invalid value: integer `65536`, expected u16 at line 1 column 33"},
      {R"({"name":"n","ids":[1]})", "ids[0]: invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"({"ids":[]})", "missing field `name` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = read(c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.body;
    EXPECT_EQ(std::get<std::string>(r), c.refusal) << c.body;
  }
}

}  // namespace
