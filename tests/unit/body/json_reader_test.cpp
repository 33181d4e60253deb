// The strict JSON body reader: normalised results, and the first problem in document
// order reported with its path, message and position.
#include <gtest/gtest.h>

#include <string>

#include "core/body.hpp"
#include "core/json.hpp"

using namespace tolvane;
using namespace tolvane::body;

namespace {

// "OK <compact result>" or the error as the HTTP layer shows it.
std::string outcome(std::string_view text, const Type& type) {
  auto result = read_json(text, type);
  if (const auto* err = std::get_if<Error>(&result)) return err->display();
  return "OK " + json::write_compact(std::get<json::value>(result));
}

// The expectation records a wrongly accepted body but does not leave the function, so the result
// is tested again before it is taken apart. `Data` is then a mere filler; the test has already
// failed.
Error::Class error_class(std::string_view text, const Type& type) {
  auto result = read_json(text, type);
  EXPECT_TRUE(std::holds_alternative<Error>(result)) << text;
  return std::holds_alternative<Error>(result) ? std::get<Error>(result).cls : Error::Class::Data;
}

// The column just past the first occurrence of `needle` on a one-line body.
std::string col_after(std::string_view text, std::string_view needle) {
  // An index counted from zero just past the needle equals the column, counted from one, of the
  // needle's last character. In {"a":5} the needle 5 is at index 5 and gives column 6. The needle
  // must occur in the text, as the sum is meaningless otherwise.
  return std::to_string(text.find(needle) + needle.size());
}

// The type is built on first use and lives to the end of the program. Cases hold references to
// such types, so returning a temporary here would leave them dangling.
const Type& named_type() {
  static const Type t = record("Named", {required("name", string())});
  return t;
}

// `description` has no default and disappears from the result when absent or null. `model_type`
// has one and is filled in, so the two kinds of optional field show up differently.
const Type& project_create() {
  static const Type t =
      record("ProjectCreate", {required("name", string()), defaulted("description", optional(string())),
                               defaulted("model_type", string(), json::value("custom"))});
  return t;
}

// No field is required, so a case can send just the one number it is about and no missing field
// gets in the way.
const Type& numbers() {
  static const Type t = record("Numbers", {defaulted("count", optional(u32())), defaulted("port", optional(u16())),
                                           defaulted("offset", optional(i64())), defaulted("big", optional(u64())),
                                           defaulted("size", optional(usize())), defaulted("x", optional(f64()))});
  return t;
}

// `lower` and `upper` have two aliases each, which lets cases mix spellings of one field. The
// std::nullopt for `initial` stands for "no default" and is there to reach the alias argument
// after it.
const Type& calib_param() {
  static const Type t =
      record("CalibParam", {required("name", string()), required("lower", f64(), {"min", "min_value"}),
                            required("upper", f64(), {"max", "max_value"}),
                            defaulted("initial", optional(f64()), std::nullopt, {"default", "default_value"}),
                            defaulted("transform", optional(string()))});
  return t;
}

// A list of records inside a record gives errors a path such as parameters[0], and
// `algorithm_settings` takes any JSON without a check on its content.
const Type& calibration_start() {
  static const Type t = record(
      "CalibrationStart",
      {required("project_id", string()), defaulted("method", optional(string())),
       defaulted("algorithm", optional(string())), defaulted("max_iterations", optional(u32())),
       defaulted("objective_function", optional(string())), defaulted("parameters", optional(array_of(calib_param()))),
       defaulted("algorithm_settings", optional(any()))});
  return t;
}

// Two required fields, so the array form has no trailing element that may be left out.
const Type& template_apply() {
  static const Type t =
      record("TemplateApplyBody", {required("project_id", string()), required("template_id", string())});
  return t;
}

// A single field, for which the length message has to say "1 element" in the singular.
const Type& preset() {
  static const Type t = record("PresetBody", {required("preset_id", string())});
  return t;
}

const Type& values_body() {
  static const Type t = record("ValuesBody", {required("values", array_of(f64()))});
  return t;
}

// Both lists default to an empty array, so they appear in the result of an empty body.
const Type& panel_series() {
  static const Type t =
      record("PanelSeriesBody", {defaulted("values", array_of(f64()), json::array{}, {"data"}),
                                 defaulted("timestamps", array_of(string()), json::array{}, {"dates"})});
  return t;
}

// Three, two and one permitted names, because the refusal is worded differently for each of those
// list lengths.
const Type& report_format() {
  static const Type t = record(
      "Report", {required("format", one_of({"pdf", "md", "docx"})), defaulted("pair", optional(one_of({"a", "b"}))),
                 defaulted("single", optional(one_of({"only"})))});
  return t;
}

// The type is held by reference and must outlive the case. The builder functions and the tests'
// static types ensure that.
struct Case {
  const Type& type;
  std::string text;
  std::string expected;
};

// Expectations are used and not assertions, so one wrong row does not hide the others, and the
// body is printed to tell which row failed.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, c.type), c.expected) << c.text;
}

}  // namespace

TEST(JsonReader, NormalisesRecordsToMainNamesDefaultsAndDeclarationOrder) {
  // The result follows the declaration and not the body: `model_type` sent first still comes out
  // after `name`. Values take the declared type, so a bound sent as 0 is written 0.0 and -0 for an
  // integer is 0, while 1e-400 is too small for a double and becomes 0.0. In the last row two
  // surrogate escapes join into one character of four bytes.
  check({
      {project_create(), R"({"model_type":"hbv","name":"A"})", R"(OK {"name":"A","model_type":"hbv"})"},
      {project_create(), R"({"name":"A","description":null})", R"(OK {"name":"A","model_type":"custom"})"},
      {project_create(), R"({"name":"A","description":"d","zz":[1,{"q":null}]})",
       R"(OK {"name":"A","description":"d","model_type":"custom"})"},
      {panel_series(), R"({"data":[1,2.5]})", R"(OK {"values":[1.0,2.5],"timestamps":[]})"},
      {panel_series(), R"({})", R"(OK {"values":[],"timestamps":[]})"},
      {calib_param(), R"({"name":"X","min":0,"max":1})", R"(OK {"name":"X","lower":0.0,"upper":1.0})"},
      {calib_param(), R"({"name":"X","min_value":0,"max_value":1,"default_value":0.5,"transform":"log"})",
       R"(OK {"name":"X","lower":0.0,"upper":1.0,"initial":0.5,"transform":"log"})"},
      {numbers(), R"({"count":4294967295,"port":65535,"offset":-9223372036854775808,"big":18446744073709551615})",
       R"(OK {"count":4294967295,"port":65535,"offset":-9223372036854775808,"big":18446744073709551615})"},
      {numbers(), R"({"x":1e-400,"count":0,"offset":-0})", R"(OK {"count":0,"offset":0,"x":0.0})"},
      {numbers(), R"({"x":0.1})", R"(OK {"x":0.1})"},
      // Whitespace of every kind between the tokens.
      {named_type(), " \t\r\n{ \"name\" \n:\t\"x\" }\n ", R"(OK {"name":"x"})"},
      {named_type(), R"({"name":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       "OK {\"name\":\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\"}"},
  });
}

TEST(JsonReader, DecimalsReadExactly) {
  // Correctly rounded conversion, also for long and awkward digit strings.
  struct {
    // Text and literal are held side by side, so the reader's rounding is compared with the
    // compiler's. 9007199254740993 is 2^53+1, halfway between two doubles, and goes to the even
    // one, ...992. 4.9e-324 is the smallest positive double, where a careless conversion falls to
    // zero.
    const char* text;
    double value;
  } cases[] = {{"2.2250738585072011e-308", 2.2250738585072011e-308},
               {"0.30000000000000004", 0.30000000000000004},
               {"9007199254740993", 9007199254740992.0},
               {"123456789012345678901234567890", 1.2345678901234568e29},
               {"1.7976931348623157e308", 1.7976931348623157e308},
               {"4.9e-324", 4.9e-324},
               {"-0.0", -0.0}};
  static const Type t = record("X", {required("x", f64())});
  for (const auto& c : cases) {
    auto r = read_json(std::string(R"({"x":)") + c.text + "}", t);
    ASSERT_TRUE(std::holds_alternative<json::value>(r)) << c.text;
    EXPECT_EQ(std::get<json::value>(r).at("x").as_double(), c.value) << c.text;
  }
}

TEST(JsonReader, RecordLevelProblemsHaveTheRecordsPathAndPosition) {
  // A missing field can be known just at the closing brace, which gives column 2 for "{}" and 3
  // for "{ }". A duplicate is refused before its value is read, at the last character before the
  // colon: column 18, or 20 with two blanks after the key. So a duplicate `upper` is reported even
  // when `lower` is missing too.
  check({
      {named_type(), "{}", "missing field `name` at line 1 column 2"},
      {named_type(), "{ }", "missing field `name` at line 1 column 3"},
      {numbers(), R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
      {numbers(), R"({"count":1,"count"  :2})", "duplicate field `count` at line 1 column 20"},
      // Aliases count as the same field and the main name is the one named_type.
      {calib_param(), R"({"name":"a","lower":0,"min_value":1,"upper":2})",
       "duplicate field `lower` at line 1 column 33"},
      {calib_param(), R"({"name":"a","max":0,"max_value":1})", "duplicate field `upper` at line 1 column 31"},
      // Keys are case-sensitive: "Lower" is ignored and "lower" missing.
      {calib_param(), R"({"name":"a","Lower":0,"upper":2})", "missing field `lower` at line 1 column 32"},
      // A nested record's problems carry the nested record's path.
      {calibration_start(), R"({"project_id":"p","parameters":[{"name":"a","lower":0,"min":1,"upper":2}]})",
       "parameters[0]: duplicate field `lower` at line 1 column 59"},
      {calibration_start(), R"({"project_id":"p","parameters":[{"name":"a","upper":2}]})",
       "parameters[0]: missing field `lower` at line 1 column 54"},
      {panel_series(), R"({"data":[1],"values":[2]})", "duplicate field `values` at line 1 column 20"},
      {named_type(), "5", "invalid type: integer `5`, expected struct Named at line 1 column 1"},
      {named_type(), R"("x")", "invalid type: string \"x\", expected struct Named at line 1 column 3"},
      {named_type(), "null", "invalid type: null, expected struct Named at line 1 column 4"},
  });
}

TEST(JsonReader, ValueProblemsCarryThePathOfTheValue) {
  // The first two parameters are valid, the second through its aliases, so the reader has to get
  // past them and count to index 2 before it meets the bad bound.
  std::string third_upper =
      R"({"project_id":"p","parameters":[{"name":"a","lower":0,"upper":1},{"name":"b","min":0,"max":1},)"
      R"({"name":"c","lower":0,"upper":"x"}]})";
  // The broken literal sits inside a value taken without a type, which shows that untyped content
  // still tracks its path.
  std::string settings = R"({"project_id":"p","algorithm_settings":{"r":[1,{"s":tru}]}})";
  // Scalars are placed at their last character, lists and maps at the character before their
  // opening bracket. An integer out of range is an invalid value, but 2.0 is an invalid type for
  // u32 even though it is whole. 9223372036854775808 still fits u64 and so is refused as an
  // integer; a number beyond u64, like 123456789012345678901234, is held as a double and reported
  // as one.
  check({
      {named_type(), R"({"name":5})", "name: invalid type: integer `5`, expected a string at line 1 column 9"},
      {named_type(), R"({"name":null})", "name: invalid type: null, expected a string at line 1 column 12"},
      {named_type(), R"({"name":true})", "name: invalid type: boolean `true`, expected a string at line 1 column 12"},
      {named_type(), R"({"name":[1]})", "name: invalid type: sequence, expected a string at line 1 column 8"},
      {named_type(), R"({"name":{"a":1}})", "name: invalid type: map, expected a string at line 1 column 8"},
      {named_type(), R"({"name":-2.5e0})",
       "name: invalid type: floating point `-2.5`, expected a string at line 1 column 14"},
      {numbers(), R"({"count":-1})", "count: invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {numbers(), R"({"count":4294967296})",
       "count: invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {numbers(), R"({"count":2.0})", "count: invalid type: floating point `2.0`, expected u32 at line 1 column 12"},
      {numbers(), R"({"count":1e2})", "count: invalid type: floating point `100.0`, expected u32 at line 1 column 12"},
      {numbers(), R"({"count":1e20})", "count: invalid type: floating point `1e20`, expected u32 at line 1 column 13"},
      {numbers(), R"({"count":123456789012345678901234})",
       "count: invalid type: floating point `1.2345678901234569e23`, expected u32 at line 1 column 33"},
      {numbers(), R"({"port":65536})", "port: invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {numbers(), R"({"offset":9223372036854775808})",
       "offset: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {numbers(), R"({"big":-1})", "big: invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {numbers(), R"({"size":"1"})", "size: invalid type: string \"1\", expected usize at line 1 column 11"},
      {numbers(), R"({"x":"a\"b\n\u0001"})",
       "x: invalid type: string \"a\\\"b\\n\\u{1}\", expected f64 at line 1 column 19"},
      {numbers(), R"({"x":false})", "x: invalid type: boolean `false`, expected f64 at line 1 column 10"},
      {values_body(), R"({"values":[1,null]})", "values[1]: invalid type: null, expected f64 at line 1 column 17"},
      {values_body(), R"({"values":{}})", "values: invalid type: map, expected a sequence at line 1 column 10"},
  });
  // The column is computed from the text, since counting it by hand over a body this long would be
  // error-prone.
  EXPECT_EQ(outcome(third_upper, calibration_start()),
            "parameters[2].upper: invalid type: string \"x\", expected f64 at line 1 column " +
                col_after(third_upper, R"("upper":"x")"));
  // The needle ends with the brace because that is where the expected `e` of `true` was not found.
  EXPECT_EQ(outcome(settings, calibration_start()),
            "algorithm_settings.r[1].s: expected ident at line 1 column " + col_after(settings, "tru}"));
  // The first problem in document order wins: a type error before a missing field.
  EXPECT_EQ(outcome(R"({"upper":"x"})", calib_param()),
            "upper: invalid type: string \"x\", expected f64 at line 1 column 12");
  // A newline starts the column count again: on the second line two blanks, the key, the colon and
  // a blank put the 5 at column 11.
  EXPECT_EQ(outcome("{\n  \"name\": 5\n}", named_type()),
            "name: invalid type: integer `5`, expected a string at line 2 column 11");
}

TEST(JsonReader, NamesMustBeOneOfTheList) {
  // Names are compared with their case, so `PDF` is not `pdf`. A null is accepted for the optional
  // `pair` and leaves it out. A number in place of a name is answered with "expected value" and
  // not with the invalid type message that string fields give.
  check({
      {report_format(), R"({"format":"md"})", R"(OK {"format":"md"})"},
      {report_format(), R"({"format":"PDF"})",
       "format: unknown variant `PDF`, expected one of `pdf`, `md`, `docx` at line 1 column 15"},
      {report_format(), R"({"format":"md","pair":"c"})",
       "pair: unknown variant `c`, expected `a` or `b` at line 1 column 25"},
      {report_format(), R"({"format":"md","single":"x"})",
       "single: unknown variant `x`, expected `only` at line 1 column 27"},
      {report_format(), R"({"format":"md","pair":null})", R"(OK {"format":"md"})"},
      {report_format(), R"({"format":5})", "format: expected value at line 1 column 11"},
  });
}

TEST(JsonReader, ArrayFormOfRecords) {
  // Elements go to the fields in declaration order. A list may stop early once the required fields
  // are filled: ["a",0,1] is a whole CalibParam, while ["a",0] is too short, and the message then
  // counts all 5 declared fields. An element too many is not a length error. The reader is done
  // after the last field and finds trailing characters at column 6 of ["a","b"].
  check({
      {template_apply(), R"(["p","hbv_ec"])", R"(OK {"project_id":"p","template_id":"hbv_ec"})"},
      {template_apply(), R"(["p"])",
       "invalid length 1, expected struct TemplateApplyBody with 2 elements at line 1 column 5"},
      {preset(), "[]", "invalid length 0, expected struct PresetBody with 1 element at line 1 column 2"},
      {values_body(), "[ ]", "invalid length 0, expected struct ValuesBody with 1 element at line 1 column 3"},
      {preset(), R"(["a","b"])", "trailing characters at line 1 column 6"},
      {preset(), R"(["a",])", "trailing comma at line 1 column 6"},
      {preset(), R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {template_apply(), R"(["p" "q"])", "[1]: expected `,` or `]` at line 1 column 6"},
      {template_apply(), R"([5,"q"])", "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
      // Missing trailing elements take their defaults.
      {panel_series(), "[[1]]", R"(OK {"values":[1.0],"timestamps":[]})"},
      {project_create(), R"(["n"])", R"(OK {"name":"n","model_type":"custom"})"},
      {project_create(), R"(["n",null,"m"])", R"(OK {"name":"n","model_type":"m"})"},
      {calibration_start(), R"({"project_id":"p","parameters":[["a",0,1]]})",
       R"(OK {"project_id":"p","parameters":[{"name":"a","lower":0.0,"upper":1.0}]})"},
      {calibration_start(), R"({"project_id":"p","parameters":[["a",0]]})",
       "parameters[0]: invalid length 2, expected struct CalibParam with 5 elements at line 1 column 39"},
  });
}

TEST(JsonReader, RecordsCanNarrowTheirForms) {
  // With this form an array must give an element for each field, so those left empty are written
  // as null; ["rain.csv"] alone is refused although the other two fields are optional.
  static const Type full = record("AttachRequest",
                                  {required("source_file", string()), defaulted("role", optional(string())),
                                   defaulted("target_name", optional(string()))},
                                  Forms::ObjectOrFullArray);
  // The array form is switched off, so a list is refused for its type, at column 0, before its
  // elements are looked at.
  static const Type object_only = record(
      "QualityCheckRequest", {required("data_file", string()), defaulted("value_col", string(), json::value("value"))},
      Forms::ObjectOnly);
  check({
      {full, R"(["rain.csv",null,null])", R"(OK {"source_file":"rain.csv"})"},
      {full, R"(["rain.csv"])", "invalid length 1, expected struct AttachRequest with 3 elements at line 1 column 12"},
      {full, R"({"source_file":"rain.csv"})", R"(OK {"source_file":"rain.csv"})"},
      {object_only, R"({"data_file":"a.csv"})", R"(OK {"data_file":"a.csv","value_col":"value"})"},
      {object_only, R"(["a.csv"])", "invalid type: sequence, expected struct QualityCheckRequest at line 1 column 0"},
  });
}

TEST(JsonReader, SyntaxErrorsPointAtTheOffendingCharacter) {
  check({
      {named_type(), "", "EOF while parsing a value at line 1 column 0"},
      {named_type(), "   ", "EOF while parsing a value at line 1 column 3"},
      {named_type(), "x", "expected value at line 1 column 1"},
      {named_type(), R"({"name":"x"} x)", "trailing characters at line 1 column 14"},
      {named_type(), R"({"name":"x",})", "trailing comma at line 1 column 13"},
      {named_type(), R"({"name" "x"})", "name: expected `:` at line 1 column 9"},
      {named_type(), R"({"name":"x" "y"})", "expected `,` or `}` at line 1 column 13"},
      {named_type(), R"({5:1})", "key must be a string at line 1 column 2"},
      {named_type(), R"({,"name":"x"})", "key must be a string at line 1 column 2"},
      {named_type(), R"({"name":"x")", "EOF while parsing an object at line 1 column 11"},
      {named_type(), R"({"name":"x",)", "EOF while parsing a value at line 1 column 12"},
      {named_type(), R"({"name")", "name: EOF while parsing an object at line 1 column 7"},
      {named_type(), R"({"name":)", "name: EOF while parsing a value at line 1 column 8"},
      {named_type(), R"({"name":"x)", "name: EOF while parsing a string at line 1 column 10"},
      {named_type(), R"({"na)", "EOF while parsing a string at line 1 column 4"},
      {named_type(), R"({"name":"a\qb"})", "name: invalid escape at line 1 column 12"},
      {named_type(), R"({"name":"\u12"})", "name: invalid escape at line 1 column 15"},
      {named_type(), R"({"name":"\u12)", "name: EOF while parsing a string at line 1 column 13"},
      {named_type(), R"({"name":"\ud83d"})", "name: unexpected end of hex escape at line 1 column 16"},
      {named_type(), R"({"name":"\ude00"})", "name: lone leading surrogate in hex escape at line 1 column 15"},
      {named_type(), "{\"name\":\"a\tb\"}",
       "name: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {named_type(), "{\"name\":\"a\nb\"}",
       "name: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {named_type(), "{\"name\":\"\xFF\"}", "name: invalid unicode code point at line 1 column 11"},
      {named_type(), R"({"name":tru})", "name: expected ident at line 1 column 12"},
      {named_type(), R"({"name":nul)", "name: EOF while parsing a value at line 1 column 11"},
      {numbers(), R"({"count":01})", "count: invalid number at line 1 column 11"},
      {numbers(), R"({"count":-})", "count: invalid number at line 1 column 11"},
      {numbers(), R"({"count":-)", "count: EOF while parsing a value at line 1 column 10"},
      {numbers(), R"({"count":1.})", "count: invalid number at line 1 column 12"},
      {numbers(), R"({"count":1.)", "count: EOF while parsing a value at line 1 column 11"},
      {numbers(), R"({"count":1e})", "count: invalid number at line 1 column 12"},
      {numbers(), R"({"count":1e400})", "count: number out of range at line 1 column 14"},
      {numbers(), R"({"x":-1e400})", "x: number out of range at line 1 column 11"},
      {values_body(), R"({"values":[1 2]})", "values[1]: expected `,` or `]` at line 1 column 14"},
      {values_body(), R"({"values":[1,]})", "values[1]: trailing comma at line 1 column 14"},
      {values_body(), R"({"values":[1)", "values[1]: EOF while parsing a list at line 1 column 12"},
      {values_body(), R"({"values":[)", "values[0]: EOF while parsing a list at line 1 column 11"},
      {values_body(), R"({"values":[,1]})", "values[0]: expected value at line 1 column 12"},
  });
}

TEST(JsonReader, UnknownKeysAreSkippedButMustBeJson) {
  // 5000 nested lists are far beyond the depth allowed for values that are kept; a skipped value
  // has no such limit.
  std::string deep = R"({"zz":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"name":"x"})";
  // A skipped value is checked for its form but not converted, so a lone surrogate and 1e999 pass
  // here although they fail in a declared field, and a repeated unknown key is no duplicate. The
  // path ends at the unknown key, without the place inside it. Some messages differ from those for
  // kept values: `[1,]` gives "expected value", a bare minus at the end is an invalid number, and
  // a control character is placed one column earlier.
  check({
      {named_type(), R"({"zz":{"a":[1,-2.5e-3,{"b":null}],"c":"\u00e9\ud800"},"name":"x","zz":1e999})",
       R"(OK {"name":"x"})"},
      {named_type(), deep, R"(OK {"name":"x"})"},
      {named_type(), R"({"zz":[1,],"name":"x"})", "zz: expected value at line 1 column 10"},
      {named_type(), R"({"zz":{"a":1,},"name":"x"})", "zz: key must be a string at line 1 column 14"},
      {named_type(), R"({"zz":[1}})", "zz: expected `,` or `]` at line 1 column 9"},
      {named_type(), R"({"zz":{"a" 1}})", "zz: expected `:` at line 1 column 12"},
      {named_type(), R"({"zz":[tx]})", "zz: expected ident at line 1 column 9"},
      {named_type(), R"({"zz":-})", "zz: invalid number at line 1 column 8"},
      {named_type(), R"({"zz":1.})", "zz: invalid number at line 1 column 9"},
      {named_type(), R"({"zz":-)", "zz: invalid number at line 1 column 7"},
      {named_type(), "{\"zz\":\"a\tb\"}",
       "zz: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {named_type(), R"({"zz":[1)", "zz: EOF while parsing a list at line 1 column 8"},
      {named_type(), R"({"zz":{)", "zz: EOF while parsing an object at line 1 column 7"},
  });
}

TEST(JsonReader, AnyValuesAreKeptAsSentWithinTheDepthLimit) {
  static const Type any_type = any();
  std::string deepest;
  // Builds the path expected for the depth error: each open list adds the index of its first
  // element, 127 times in all.
  for (int k = 0; k < 127; ++k) deepest += "[0]";
  // Lists nested 127 deep are kept and the 128th bracket is refused, at column 128. For a repeated
  // key the last value wins but stays at the first one's place, so a, b, a gives {"a":3,"b":2}. An
  // integer beyond u64 turns into a double, 1e20. A null for the optional `algorithm_settings`
  // removes it, while nulls inside it are kept.
  check({
      {calibration_start(),
       R"({"project_id":"p","algorithm_settings":{"r":0.5,"n":3,"u":18446744073709551615,"s":[true,null,"x"]}})",
       R"(OK {"project_id":"p","algorithm_settings":{"r":0.5,"n":3,"u":18446744073709551615,"s":[true,null,"x"]}})"},
      {calibration_start(), R"({"project_id":"p","algorithm_settings":null})", R"(OK {"project_id":"p"})"},
      {any_type, R"({"a":1,"b":2,"a":3})", R"(OK {"a":3,"b":2})"},
      {any_type, "-12", "OK -12"},
      {any_type, "99999999999999999999", "OK 1e20"},
      {any_type, std::string(127, '[') + std::string(127, ']'), "OK " + std::string(127, '[') + std::string(127, ']')},
      {any_type, std::string(128, '['), deepest + ": recursion limit exceeded at line 1 column 128"},
      {any_type, R"({"a":[1,{"b":]}]})", "a[1].b: expected value at line 1 column 14"},
  });
  // Unlike `any`, this accepts an object at the root and nothing else; what the object holds is
  // free.
  static const Type map = any_object();
  check({
      {map, R"({"k":{"x":[]}})", R"(OK {"k":{"x":[]}})"},
      {map, "[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {map, R"("s")", "invalid type: string \"s\", expected a map at line 1 column 3"},
  });
}

TEST(JsonReader, ErrorClassesSeparateSyntaxFromData) {
  // Data stands for sound JSON that does not fit the type, Syntax for text that breaks the
  // reading, and Eof for text that ends too soon. Two rows are less obvious: an extra array
  // element is Syntax, since it is found as trailing characters, and so is 1e400, which no double
  // can hold. An array that is too short is Data.
  EXPECT_EQ(error_class("{}", named_type()), Error::Class::Data);
  EXPECT_EQ(error_class(R"({"name":5})", named_type()), Error::Class::Data);
  EXPECT_EQ(error_class(R"(["p"])", template_apply()), Error::Class::Data);
  EXPECT_EQ(error_class(R"({"format":"x"})", report_format()), Error::Class::Data);
  EXPECT_EQ(error_class("x", named_type()), Error::Class::Syntax);
  EXPECT_EQ(error_class(R"(["a","b"])", preset()), Error::Class::Syntax);
  EXPECT_EQ(error_class(R"({"count":1e400})", numbers()), Error::Class::Syntax);
  EXPECT_EQ(error_class("", named_type()), Error::Class::Eof);
  EXPECT_EQ(error_class(R"({"name":"x")", named_type()), Error::Class::Eof);
}

TEST(JsonReader, LargeBodiesReadInOnePass) {
  // 2 MiB of numbers on one line, and an error at its very end still gets its column.
  std::string text = R"({"values":[)";
  while (text.size() < 2 * 1024 * 1024) text += "1.25,";
  // The loop leaves a comma at the end, so a last element is needed to make the list valid.
  std::string good = text + "0]}";
  auto r = read_json(good, values_body());
  ASSERT_TRUE(std::holds_alternative<json::value>(r));
  // Each "1.25," takes 5 bytes, so 2 MiB holds 419429 of them after the opening 11 characters, and
  // the final 0 makes 419430 elements.
  EXPECT_GT(std::get<json::value>(r).at("values").as_array().size(), 400000u);
  std::string bad = text + "x]}";
  // The path holds a huge index, so the message is cut down to its position. The `x` comes right
  // after `text`, at index text.size(), which is one more as a column.
  EXPECT_EQ(outcome(bad, values_body()).substr(outcome(bad, values_body()).find("at line")),
            "at line 1 column " + std::to_string(text.size() + 1));
}

TEST(QueryReader, FormDecodesAndConvertsTexts) {
  // A query brings text alone, so each value is converted to its field's type. Aliases, defaults
  // and the omission of empty optionals work as for a JSON body.
  static const Type preview =
      record("PreviewQuery", {required("file_name", string()), defaulted("rows", optional(usize())),
                              defaulted("flag", optional(boolean())), defaulted("x", optional(f64())),
                              defaulted("offset", optional(i64())), defaulted("note", optional(string())),
                              defaulted("mode", string(), json::value("fast"), {"m"}),
                              defaulted("port", optional(u16()))});
  auto q = [&](std::string_view query) {
    auto r = read_query(query, preview);
    if (const auto* err = std::get_if<Error>(&r)) {
      EXPECT_EQ(err->line, 0) << query;
      return err->display();
    }
    return "OK " + json::write_compact(std::get<json::value>(r));
  };
  // A plus sign decodes to a blank and %2B to a plus, so rows=%2B3 reads as 3 while rows=+3 is "
  // 3" and fails. A byte that is not UTF-8 becomes the replacement character, and an escape that
  // is not hexadecimal stays as written. Empty pairs and unknown names are passed over. `rows`
  // without an equals sign counts as an empty text, and so does `rows=`. With port=70000x the
  // range is exceeded before the letter is reached, but 655 still fits, so there the letter is the
  // fault.
  struct {
    const char* query;
    std::string expected;
  } cases[] = {
      {"file_name=a+b%20c%2B.csv&rows=5", R"(OK {"file_name":"a b c+.csv","rows":5,"mode":"fast"})"},
      {"rows=7&&file%5Fname=x&token=abc&unknown&note=", R"(OK {"file_name":"x","rows":7,"note":"","mode":"fast"})"},
      {"file_name=%FF%zz", "OK {\"file_name\":\"\xEF\xBF\xBD%zz\",\"mode\":\"fast\"}"},
      {"file_name=a&flag=true&x=.5&offset=-9223372036854775808&m=slow",
       R"(OK {"file_name":"a","flag":true,"x":0.5,"offset":-9223372036854775808,"mode":"slow"})"},
      {"file_name=a&x=1e3&rows=%2B3", R"(OK {"file_name":"a","rows":3,"x":1000.0,"mode":"fast"})"},
      {"", "missing field `file_name`"},
      {"rows=1", "missing field `file_name`"},
      {"file_name=a&file_name=b", "duplicate field `file_name`"},
      {"file_name=a&mode=x&m=y", "duplicate field `mode`"},
      {"file_name=a&rows=-1", "invalid digit found in string"},
      {"file_name=a&rows=1.5", "invalid digit found in string"},
      {"file_name=a&rows=", "cannot parse integer from empty string"},
      {"file_name=a&rows", "cannot parse integer from empty string"},
      {"file_name=a&rows=%2B", "invalid digit found in string"},
      {"file_name=a&rows=+3", "invalid digit found in string"},  // "+" is a blank
      {"file_name=a&rows=99999999999999999999", "number too large to fit in target type"},
      {"file_name=a&offset=-9223372036854775809", "number too small to fit in target type"},
      {"file_name=a&offset=-", "invalid digit found in string"},
      // Digits beyond the range are too large before a letter after them is a fault.
      {"file_name=a&port=70000x", "number too large to fit in target type"},
      {"file_name=a&port=655x", "invalid digit found in string"},
      {"file_name=a&port=65535", R"(OK {"file_name":"a","mode":"fast","port":65535})"},
      {"file_name=a&offset=-99999999999999999999x", "number too small to fit in target type"},
      {"file_name=a&flag=yes", "provided string was not `true` or `false`"},
      {"file_name=a&flag=True", "provided string was not `true` or `false`"},
      {"file_name=a&x=abc", "invalid float literal"},
      {"file_name=a&x=1e", "invalid float literal"},
      {"file_name=a&x=", "cannot parse float from empty string"},
      // The first problem in the query's order wins.
      {"rows=x&file_name=a&file_name=b", "invalid digit found in string"},
  };
  for (const auto& c : cases) EXPECT_EQ(q(c.query), c.expected) << c.query;
}
