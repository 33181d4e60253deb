/*
 * Pins the exact text the JSON writer gives for numbers, strings and containers, and the status,
 * body and message of an application error. Doubles are checked first against fixed examples, then
 * against the standard library over many generated values. The error tests pass bodies through the
 * same compact writer, so a change in its output would show there too.
 */
#include "core/app_error.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using namespace tolvane;

// A whole number keeps ".0", which marks it as a double. The cases also fix where the exponent
// form starts: 1e15 is written out in full but 1e16 is not, and 0.0001 stays plain while 1.5e-7
// does not.
TEST(JsonWriter, DoublesUseShortestRoundTripForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{5.0, "5.0"},        {0.1, "0.1"},       {-2.5, "-2.5"},        {1e21, "1e21"},
               {1.5e-7, "1.5e-7"},  {123456.0, "123456.0"}, {0.0001, "0.0001"}, {1e16, "1e16"},
               {1e15, "1000000000000000.0"}, {0.30000000000000004, "0.30000000000000004"}, {0.0, "0.0"},
               {-1.2345, "-1.2345"}, {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.in), c.out) << c.in;
}

// The digits of every written double are those of std::to_chars's shortest form, and the
// text reads back as the same double: over random bit patterns (subnormals and extremes
// included) and over values read from short decimal text, as Raven writes them.
TEST(JsonWriter, DoublesHaveTheShortestDigitsAndReadBackExactly) {
  // The fixed seed makes every run draw the same values, so a failure can be repeated.
  std::mt19937_64 rng(20261216);
  // Leaves only the significant digits, dropping sign, point, exponent and the zeros at both ends:
  // "1000000000000000.0" and "1e+15" both become "1". Layout may therefore differ between the two
  // texts; magnitude and sign are covered by reading the text back.
  auto digits_of = [](std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
      if (c >= '0' && c <= '9') digits += c;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
  };
  for (int i = 0; i < 400000; ++i) {
    double d;
    if (i % 2 == 0) {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      // Infinities and NaN have no digits to compare, and NaN would not even equal itself after
      // reading back.
      if (!std::isfinite(d) || d == 0) continue;
    } else {
      // Gives 0 to 9999.999 in steps of a thousandth, passed through text: a draw of 1234567
      // becomes "1234.567000" and is then parsed.
      d = std::strtod(std::to_string(static_cast<double>(rng() % 10000000) / 1000.0).c_str(), nullptr);
      if (i % 4 == 1) d = -d;
    }
    const std::string written = json::format_double(d);
    char reference[40];
    // to_chars writes no terminating zero, so the text's length has to come from the returned end
    // pointer. With no precision given it writes the shortest digits that read back exactly.
    const char* end = std::to_chars(reference, reference + sizeof reference, d, std::chars_format::scientific).ptr;
    ASSERT_EQ(digits_of(written), digits_of(std::string_view(reference, end - reference))) << written;
    ASSERT_EQ(std::strtod(written.c_str(), nullptr), d) << written;
  }
}

// JSON has no notation for these values.
TEST(JsonWriter, NonFiniteNumbersAreNull) {
  json::array a{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1};
  EXPECT_EQ(json::write_compact(a), "[null,null,1]");
}

TEST(JsonWriter, CompactKeepsInsertionOrderAndEscapes) {
  json::object o;
  o["b"] = 1;
  o["a"] = "x\"y\n\x01";
  o["c"] = json::array{};
  o["d"] = json::object{};
  EXPECT_EQ(json::write_compact(o), R"({"b":1,"a":"x\"y\n\u0001","c":[],"d":{}})");
}

TEST(JsonWriter, PrettyUsesTwoSpacesAndNoTrailingNewline) {
  json::object o;
  o["name"] = "m";
  o["list"] = json::array{1, 2.0};
  o["empty"] = json::object{};
  // Empty containers stay on one line, and the integer 1 gets no point while the double 2.0 keeps
  // its own.
  EXPECT_EQ(json::write_pretty(o), "{\n  \"name\": \"m\",\n  \"list\": [\n    1,\n    2.0\n  ],\n  \"empty\": {}\n}");
}

TEST(AppErrorBody, StatusesAndDetailForms) {
  EXPECT_EQ(AppError::not_found("Project not found").status(), 404);
  EXPECT_EQ(json::write_compact(AppError::not_found("Project not found").body()), R"({"detail":"Project not found"})");
  json::object detail{{"message", "Model has problems"}, {"errors", json::array{"a"}}};
  auto cd = AppError::conflict_detail(detail);
  EXPECT_EQ(cd.status(), 409);
  EXPECT_EQ(json::write_compact(cd.body()), R"({"detail":{"message":"Model has problems","errors":["a"]}})");
  // body() wraps the detail in an object under "detail"; text() is the detail alone.
  EXPECT_EQ(cd.text(), R"({"message":"Model has problems","errors":["a"]})");
  auto s = AppError::conflict_detail(json::value("plain"));
  EXPECT_EQ(json::write_compact(s.body()), R"({"detail":"plain"})");
  // A conflict's detail is written as JSON, so a plain string keeps its quotes here, unlike the
  // system message checked below.
  EXPECT_EQ(s.text(), "\"plain\"");
  EXPECT_EQ(AppError::payload_too_large("x").status(), 413);
  for (auto e : {AppError::internal("i"), AppError::json("j"), AppError::other("o"), AppError::io_from_errno(2)})
    EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(AppError::io_from_errno(2).text(), "No such file or directory");
}

// An I/O error names its file, keeps the file and the errno, and says what to do next
// where that is plain from the error alone.
TEST(AppErrorBody, AnIoErrorNamesItsFile) {
  struct Case {
    AppError error;
    const char* text;
  };
  const std::filesystem::path model = "/models/salmon/model.rvt";
  // The third row has no advice after its message. The last gives no verb and so reads "use", and
  // the exception's own "x" does not appear.
  const std::vector<Case> cases{
      {AppError::io_from_errno(ENOENT, model, "read"),
       "Could not read model.rvt: No such file or directory. Check that it was not moved, renamed or deleted."},
      {AppError::io_from_errno(EROFS, model, "write"),
       "Could not write model.rvt: Read-only file system. Its folder is read-only: copy the model to a folder you "
       "can write to."},
      {AppError::io(std::make_error_code(std::errc::is_a_directory), model, "read"),
       "Could not read model.rvt: Is a directory."},
      {AppError::io(std::filesystem::filesystem_error("x", model, std::make_error_code(std::errc::permission_denied))),
       "Could not use model.rvt: Permission denied. Check the permissions of the file and of its folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.kind(), AppError::Kind::Io);
    // The message shows only the file name, so the full path has to be kept beside it.
    EXPECT_EQ(c.error.path(), model);
    EXPECT_NE(c.error.error_number(), 0);
  }
}
