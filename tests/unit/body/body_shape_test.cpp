// Request types read through one list of their members: the shape the reader checks and
// the struct filled from what it accepted come from the same declaration.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"

using namespace tolvane;

namespace {

// The members cover plain and optional text, lists, signed and unsigned integers of several
// widths, a double, a bool and raw JSON, so one body exercises all these conversions. `untouched`
// starts as "kept" so that a member the read left alone can be told from one it cleared.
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
  // `member` makes its key required and `member_or` lets it be absent. A third argument is the
  // value an absent key gets, and a fourth lists other accepted spellings: `flag` can be sent as
  // "f". Without a third argument an absent key leaves the member as the struct initialised it.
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
  // The refusal has returned above, so the variant holds a value that already passed the type
  // check, which is what the shape's own read expects.
  return every_shape().read(std::get<json::value>(result));
}

TEST(BodyShape, EveryAcceptedValueReachesItsMember) {
  // The integers sit at the edge of their types: 2^64-1 for `most`, -2^63 for `offset`, 65535 for
  // `port`. A detour through a double would round the first to 2^64. `weight` is sent as the
  // integer 3 and must arrive as 3.0, "f" goes by its alias, and "unknown" has no member and is
  // dropped.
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
  // `most` and `note` are sent as null and the other optional keys are left out: null empties an
  // optional member, whereas the absent `untouched` keeps its text.
  auto r = read(R"({"name":"n","ids":[],"most":null,"note":null})");
  ASSERT_TRUE(std::holds_alternative<Every>(r)) << std::get<std::string>(r);
  const auto& e = std::get<Every>(r);
  EXPECT_FALSE(e.note);
  EXPECT_FALSE(e.most);
  // 2000 comes from the shape's default; the struct's own initialiser would have left 0.
  EXPECT_EQ(e.points, 2000u);
  EXPECT_FALSE(e.flag);
  EXPECT_TRUE(e.extra.is_null());
  EXPECT_EQ(e.untouched, "kept");
}

// The member's type is the type checked: a value the member cannot hold is refused with
// the reader's own message, never read into it.
TEST(BodyShape, TheMemberTypeIsTheCheckedType) {
  // A refused number is placed at its last digit: in the first body `-1` fills columns 29 and 30,
  // so column 30 is reported. A missing field is noticed at the closing brace, column 10 of the
  // last body.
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

// A reading of its own for a text member: "even" or "odd" only.
struct Parity {
  // The body check asks just for a string, so "three" passes it and is refused later by `read`.
  // That order is what lets `read` call `as_string` without testing the kind of value first.
  static body::Type type() { return body::string(); }
  static bool read(const json::value& v) {
    if (v.as_string() == "even") return true;
    if (v.as_string() == "odd") return false;
    // The exception is thrown with a message alone. The key and path that the tests below find in
    // it are added as it passes out through the records and lists around the value.
    throw body::Unreadable("not a parity: " + std::string(v.as_string()));
  }
};

struct Step {
  bool even = false;
  std::optional<bool> next;
};

// The tag argument carries a type and no data, so each record has an overload of the same name.
// Walk and Trip can then hold Step members without naming its shape.
const body::Shape<Step>& body_shape(std::type_identity<Step>) {
  // `next` may be left out or be null, and both leave the optional empty. Without the Nullable
  // wrapper a null would have to satisfy Parity's own type, which is a string.
  static const body::Shape<Step> shape(
      "Step", {body::member_by<Parity>("even", &Step::even), body::member_by_or<body::Nullable<Parity>>("next", &Step::next)});
  return shape;
}

struct Walk {
  std::string name;
  std::vector<Step> steps;
};

const body::Shape<Walk>& body_shape(std::type_identity<Walk>) {
  static const body::Shape<Walk> shape("Walk",
                                       {body::member("name", &Walk::name), body::member("steps", &Walk::steps)});
  return shape;
}

// The walk, or "key: message" of a value its own reading refused.
std::variant<Walk, std::string> read_walk(std::string_view text) {
  // A body can be refused at two stages. The type check returns an error with a line and column;
  // Parity's reading throws afterwards, when positions in the text are no longer at hand, so the
  // key is put in front of the message instead.
  const auto& shape = body::shape_of<Walk>();
  auto checked = body::read_json(text, shape.type());
  if (const auto* err = std::get_if<body::Error>(&checked)) return err->display();
  try {
    return shape.read(std::get<json::value>(checked));
  } catch (const body::Unreadable& e) {
    return e.key() + ": " + e.what();
  }
}

// A member read by its own reading gets its value from it, and a value the reading refuses
// names the innermost key it was read for.
TEST(BodyShape, AMembersOwnReadingFillsItOrNamesItsKey) {
  auto ok = read_walk(R"({"name":"w","steps":[{"even":"odd"},{"even":"even","next":"odd"},{"even":"odd","next":null}]})");
  ASSERT_TRUE(std::holds_alternative<Walk>(ok)) << std::get<std::string>(ok);
  const auto& steps = std::get<Walk>(ok).steps;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_FALSE(steps[0].even);
  EXPECT_FALSE(steps[0].next);
  EXPECT_TRUE(steps[1].even);
  // Comparing the optional with false holds just when a value is present and is false, which tells
  // "odd" apart from an absent or null `next`.
  EXPECT_EQ(steps[1].next, false);
  EXPECT_FALSE(steps[2].next);

  // The first two bodies are well typed and fail in Parity, so they show a key and no position.
  // The third fails the type check, so it shows the list path and column 35, the closing brace of
  // the step.
  const struct {
    const char* body;
    const char* refusal;
  } cases[] = {
      {R"({"name":"w","steps":[{"even":"odd"},{"even":"three"}]})", "even: not a parity: three"},
      {R"({"name":"w","steps":[{"even":"odd","next":"four"}]})", "next: not a parity: four"},
      {R"({"name":"w","steps":[{"next":"odd"}]})", "steps[0]: missing field `even` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto r = read_walk(c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.body;
    EXPECT_EQ(std::get<std::string>(r), c.refusal) << c.body;
  }
}


struct Trip {
  Step start;
  std::vector<Walk> walks;
};

const body::Shape<Trip>& body_shape(std::type_identity<Trip>) {
  static const body::Shape<Trip> shape("Trip",
                                       {body::member("start", &Trip::start), body::member("walks", &Trip::walks)});
  return shape;
}

// A refused value says where it stands, from the outermost key down through lists and
// nested records.
TEST(BodyShape, ARefusedValueNamesItsPlaceInTheBody) {
  // Both bodies pass the type check, as the assertion in the loop demands, so the path comes from
  // the exception alone. In the second, the second walk's first step is at fault, which with
  // indices from zero gives `walks[1].steps[0].next`.
  const struct {
    const char* body;
    const char* path;
  } cases[] = {
      {R"({"start":{"even":"two"},"walks":[]})", "start.even"},
      {R"({"start":{"even":"odd"},"walks":[{"name":"a","steps":[]},{"name":"b","steps":[{"even":"odd","next":"six"}]}]})",
       "walks[1].steps[0].next"},
  };
  const auto& shape = body::shape_of<Trip>();
  for (const auto& c : cases) {
    auto checked = body::read_json(c.body, shape.type());
    ASSERT_TRUE(std::holds_alternative<json::value>(checked)) << c.body;
    try {
      shape.read(std::get<json::value>(checked));
      // Reached when the read did not throw; without this line such a case would pass unnoticed.
      ADD_FAILURE() << "read: " << c.body;
    } catch (const body::Unreadable& e) {
      EXPECT_EQ(e.path(), c.path) << c.body;
    }
  }
  // With a list at the root no key stands before the index, so the path opens with the bracket.
  // `key()` still gives the innermost name alone.
  auto list = body::read_json(R"([{"even":"odd"},{"even":"seven"}])", body::array_of(body::shape_of<Step>().type()));
  try {
    body::ValueOf<std::vector<Step>>::read(std::get<json::value>(list));
    ADD_FAILURE() << "read the list";
  } catch (const body::Unreadable& e) {
    EXPECT_EQ(e.path(), "[1].even");
    EXPECT_EQ(e.key(), "even");
  }
}

}  // namespace
