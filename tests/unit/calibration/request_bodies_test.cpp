// The calibration and sensitivity request bodies through the body reader: names and
// aliases, null as missing, duplicates, counts and the path of a refused value.
#include "core/body.hpp"
#include "services/calibration/request_bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tolvane::calibration {
namespace {

// The reader's complaint with its path ("parameters[0]: duplicate field `lower`"), or "".
std::string refusal(const std::string& text, const body::Type& shape) {
  // The result holds either the parsed value or a body::Error, so an accepted body falls through
  // to the empty string below.
  auto r = body::read_json(text, shape);
  // An error on the outermost object has an empty path and gets no prefix; otherwise the path and
  // ": " come first, as in "parameters[0].lower: invalid type...".
  if (const auto* e = std::get_if<body::Error>(&r)) return (e->path.empty() ? "" : e->path + ": ") + e->message;
  return "";
}

// The check doesn't stop the function: after a refusal std::get throws std::bad_variant_access,
// which ends the test. The streamed refusal() runs only when the check fails, so the text is read
// a second time just for the message.
CalibrationStart start(const std::string& text) {
  auto r = body::read_json(text, body::shape_of<CalibrationStart>().type());
  EXPECT_TRUE(std::holds_alternative<json::value>(r)) << refusal(text, body::shape_of<CalibrationStart>().type());
  return body::shape_of<CalibrationStart>().read(std::get<json::value>(r));
}

TEST(CalibrationStartBody, AliasesNullsAndDefaults) {
  // The aliases `min`, `max_value` and `default` must land in lower, upper and initial. Nothing
  // below looks at `priority`; it only has to pass without a refusal.
  auto s = start(R"({"project_id":"p","parameters":[{"name":"X","min":0,"max_value":1,"default":0.5}],"priority":3})");
  ASSERT_TRUE(s.parameters);
  ASSERT_EQ(s.parameters->size(), 1u);
  const auto& p = s.parameters->front();
  EXPECT_EQ(p.name, "X");
  EXPECT_EQ(p.lower, 0.0);
  EXPECT_EQ(p.upper, 1.0);
  EXPECT_EQ(p.initial, 0.5);
  EXPECT_FALSE(p.transform);
  EXPECT_FALSE(s.max_iterations);

  // A null counts as a missing field, and `algorithm` and `method` stay separate: the null one is
  // empty while the other keeps "ga". 4294967295 is 2^32 - 1, the largest u32.
  s = start(R"({"project_id":"p","algorithm":null,"method":"ga","parameters":null,"algorithm_settings":null,
               "max_iterations":4294967295})");
  EXPECT_FALSE(s.algorithm);
  EXPECT_EQ(s.method, "ga");
  EXPECT_FALSE(s.parameters);
  EXPECT_FALSE(s.algorithm_settings);
  EXPECT_EQ(s.max_iterations, 4294967295u);

  // Inside the free-form settings a repeated key isn't refused; the last value wins, so 0.3
  // replaces 0.5.
  s = start(R"({"project_id":"p","algorithm_settings":{"r":0.5,"r":0.3}})");
  ASSERT_TRUE(s.algorithm_settings);
  EXPECT_EQ(json::write_compact(*s.algorithm_settings), R"({"r":0.3})");
}

TEST(CalibrationStartBody, Refusals) {
  // The cases pin these rules: an alias counts as its main field, so `lower` with `min_value` is a
  // duplicate; names are case-sensitive, so `Lower` leaves `lower` missing; strings aren't turned
  // into numbers; 3.0 is no integer although it is whole; 4294967296 is one past the u32 range.
  const auto& shape = body::shape_of<CalibrationStart>().type();
  struct Case {
    const char* body;
    const char* complaint;
  } cases[] = {
      {R"({"project_id":"p","parameters":[{"name":"X","lower":0,"min_value":0,"upper":1}]})",
       "parameters[0]: duplicate field `lower`"},
      {R"({"project_id":"p","parameters":[{"name":"X","Lower":0,"upper":1}]})", "parameters[0]: missing field `lower`"},
      {R"({"project_id":"p","parameters":[{"name":"X","lower":"1","upper":1}]})",
       "parameters[0].lower: invalid type: string \"1\", expected f64"},
      {R"({"project_id":"p","parameters":[{"name":"A","lower":0,"upper":1},{"name":"B","lower":0,"upper":1},
           {"name":"C","lower":0,"upper":true}]})",
       "parameters[2].upper: invalid type: boolean `true`, expected f64"},
      {R"({"project_id":"p","max_iterations":3.0})", "max_iterations: invalid type: floating point `3.0`, expected u32"},
      {R"({"project_id":"p","max_iterations":-1})", "max_iterations: invalid value: integer `-1`, expected u32"},
      {R"({"project_id":"p","max_iterations":4294967296})",
       "max_iterations: invalid value: integer `4294967296`, expected u32"},
      {R"({"method":"DDS"})", "missing field `project_id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.body, shape), c.complaint) << c.body;
}

// The two fields differ when null: n_samples reads as missing, while parameters, a plain list that
// is empty when left out, refuses it.
TEST(SensitivityBodies, ParametersMayBeMissingButNotNull) {
  const auto& shape = body::shape_of<SensitivityRequest>().type();
  auto r = body::read_json(R"({"project_id":"p","method":"OAT","n_samples":null,"priority":1})", shape);
  ASSERT_TRUE(std::holds_alternative<json::value>(r));
  auto s = body::shape_of<SensitivityRequest>().read(std::get<json::value>(r));
  EXPECT_TRUE(s.parameters.empty());
  EXPECT_EQ(s.method, "OAT");
  EXPECT_FALSE(s.n_samples);
  EXPECT_EQ(refusal(R"({"project_id":"p","parameters":null})", shape),
            "parameters: invalid type: null, expected a sequence");
  EXPECT_EQ(refusal(R"({"project_id":"p","n_samples":2.5})", shape),
            "n_samples: invalid type: floating point `2.5`, expected u32");

  // A field the shape doesn't name is ignored, but a repeated known one is still refused below.
  r = body::read_json(R"({"project_id":"p","extra":[1]})", body::shape_of<ProjectBody>().type());
  ASSERT_TRUE(std::holds_alternative<json::value>(r));
  EXPECT_EQ(body::shape_of<ProjectBody>().read(std::get<json::value>(r)).project_id, "p");
  EXPECT_EQ(refusal(R"({"project_id":"p","project_id":"q"})", body::shape_of<ProjectBody>().type()), "duplicate field `project_id`");
}

}  // namespace
}  // namespace tolvane::calibration
