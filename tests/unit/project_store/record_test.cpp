/*
 * Checks the plain functions behind project records, with no store and no files: reading and
 * writing time stamps, turning a record into JSON and back, and deciding which ids and folder
 * names are acceptable. Time stamps come first because the record tests rely on them, both to
 * build a record and to expect errors for bad stamps. The tests share no state, and the expected
 * texts are exact, so a change in key order, spacing or error wording shows up here.
 */
#include "core/app_error.hpp"
#include "services/project_store/project_store.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using project_store::parse_flexible_datetime;
using project_store::parse_record;
using project_store::serialize_utc;

// Returns the error text of a refused record, or an empty string when the record was accepted. A
// wrong error kind is reported as a failure, but the text is still returned for the caller's own
// check.
std::string json_error_of(std::string_view text) {
  try {
    parse_record(text);
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    return e.text();
  }
  return "";
}

TEST(ProjectRecord, ReadsTheAcceptedDateForms) {
  struct Case {
    const char* text;
    const char* written;
  };
  // A stamp without a zone counts as UTC, and an offset is taken off, so 12:00+02:00 is written as
  // 10:00. Fractions come out with three, six or nine digits: ".5" becomes ".500". Blanks around
  // the text and single-digit parts are accepted.
  const Case cases[] = {
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00+00:00"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00+00:00"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+00:00"},
      {"  2024-05-01T10:00:00.5  ", "2024-05-01T10:00:00.500+00:00"},
      {"2024-5-1 9:3:7", "2024-05-01T09:03:07+00:00"},
      {"2024-05-01 10:00:00.123456", "2024-05-01T10:00:00.123456+00:00"},
      {"2025-03-01T08:15:30.123456789+00:00", "2025-03-01T08:15:30.123456789+00:00"},
  };
  for (const auto& c : cases) {
    auto tp = parse_flexible_datetime(c.text);
    // This must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(tp) << c.text;
    EXPECT_EQ(serialize_utc(*tp), c.written) << c.text;
  }
  // Refused are a missing time, a month 13, missing seconds and a decimal point with no digits
  // after it.
  for (const char* bad : {"2024-05-01", "yesterday", "2024-13-01 10:00:00", "2024-05-01 10:00", "2024-05-01 10:00:00."})
    EXPECT_FALSE(parse_flexible_datetime(bad)) << bad;
}

TEST(ProjectRecord, WritesKeysInOrderAndLeavesUnsetOnesOut) {
  project_store::Project p;
  p.id = "0b6c3c1e-6a4a-4c8e-9d0e-2a9f3c7d5e11";
  p.name = "Rivière";
  p.model_type = "HBV";
  p.created_at = *parse_flexible_datetime("2025-03-01T08:15:30.250+00:00");
  p.updated_at = p.created_at;
  // Unset fields are left out altogether, not written as null. The status was never set here, so
  // "idle" is the default of a new Project.
  EXPECT_EQ(json::write_compact(project_store::to_json(p)),
            R"({"id":"0b6c3c1e-6a4a-4c8e-9d0e-2a9f3c7d5e11","name":"Rivière","model_type":"HBV",)"
            R"("created_at":"2025-03-01T08:15:30.250+00:00","updated_at":"2025-03-01T08:15:30.250+00:00","status":"idle"})");
  p.description = "d";
  p.workspace_path = "/w";
  // A flag set to false is still written; only an unset one is left out.
  p.managed_workspace = false;
  p.primary_rvi = "m.rvi";
  p.open_warnings = std::vector<std::string>{"w1"};
  std::vector<std::string> keys;
  for (const auto& kv : project_store::to_json(p)) keys.emplace_back(kv.key());
  // The order is fixed by the writer, not by the order of assignment: description was set late but
  // comes third.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "model_type", "created_at", "updated_at",
                                            "status", "workspace_path", "managed_workspace", "primary_rvi",
                                            "open_warnings"}));
  // What is written reads back the same.
  std::string text = json::write_pretty(project_store::to_json(p));
  EXPECT_EQ(json::write_pretty(project_store::to_json(parse_record(text))), text);
}

// A null is read like a missing key, and a missing status becomes "idle". Unknown keys are
// skipped, even with nested values, and are lost when the record is written.
TEST(ProjectRecord, ReaderDefaultsAndIgnoresExtraKeys) {
  project_store::Project p = parse_record(R"({"id":"a","name":"n","model_type":"custom","created_at":"2024-05-01 10:00:00",
    "updated_at":"2024-05-01T10:00:00+00:00","extra":{"nested":[1,2]},"description":null,"managed_workspace":null})");
  EXPECT_EQ(p.status, "idle");
  EXPECT_FALSE(p.description);
  // This tests that the optional is unset; it would fail on a stored false.
  EXPECT_FALSE(p.managed_workspace);
  EXPECT_EQ(json::write_compact(project_store::to_json(p)).find("extra"), std::string::npos);
}

TEST(ProjectRecord, ReaderRefusesBrokenRecordsWithPositions) {
  // A missing field can only be known at the end of the object, so the position is that of the
  // closing brace, character 35 of the second line.
  EXPECT_EQ(json_error_of("{\"id\":\"a\",\"name\":\"n\",\"created_at\":\"2024-05-01 10:00:00\",\n"
                          "\"updated_at\":\"2024-05-01 10:00:00\"}"),
            "missing field `model_type` at line 2 column 35");
  // The position is the closing quote of the bad value: 13 characters for the key and colon plus
  // 12 for the quoted date make 25.
  EXPECT_EQ(json_error_of("{\"id\":\"a\",\"name\":\"n\",\"model_type\":\"x\",\n\"created_at\":\"2024-05-01\",\n"
                          "\"updated_at\":\"2024-05-01 10:00:00\"}"),
            "unrecognized datetime: 2024-05-01 at line 2 column 25");
  // Of two unreadable stamps the first in the file is named, whichever key it is.
  EXPECT_EQ(json_error_of("{\"id\":\"a\",\"name\":\"n\",\"model_type\":\"x\",\n\"updated_at\":\"later\",\n"
                          "\"created_at\":\"soon\"}"),
            "unrecognized datetime: later at line 2 column 20");
  // For the last value in the object the position is the closing brace instead. The quoted "soon"
  // ends at column 19, the space is 20 and the brace 21.
  EXPECT_EQ(json_error_of("{\"id\":\"a\",\"name\":\"n\",\"model_type\":\"x\",\n\"updated_at\":\"2024-05-01 10:00:00\",\n"
                          "\"created_at\":\"soon\" }"),
            "unrecognized datetime: soon at line 3 column 21");
  // Duplicates and wrong types are refused too.
  EXPECT_NE(json_error_of(R"({"id":"a","id":"b","name":"n","model_type":"x","created_at":"2024-05-01 10:00:00",)"
                          R"("updated_at":"2024-05-01 10:00:00"})")
                .find("duplicate field `id`"),
            std::string::npos);
  // A number is refused as an id, not turned into text.
  EXPECT_NE(json_error_of(R"({"id":5,"name":"n","model_type":"x","created_at":"2024-05-01 10:00:00",)"
                          R"("updated_at":"2024-05-01 10:00:00"})")
                .find("invalid type: integer `5`"),
            std::string::npos);
}

TEST(ProjectIds, OnlyPlainFolderNamesNameAProject) {
  for (const char* good : {"0b6c3c1e-6a4a-4c8e-9d0e-2a9f3c7d5e11", "abc", "my.project", "..."})
    EXPECT_TRUE(project_store::is_valid_project_id(good)) << good;
  // The explicit length of 3 keeps the null byte in the last string; without it the string would
  // end at "a", which is a valid id.
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                          std::string("a/b"), std::string("/"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(project_store::is_valid_project_id(bad)) << bad;
    try {
      project_store::check_project_id(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const AppError& e) {
      // A malformed id gives the same answer as an unknown project, so callers need only one case.
      EXPECT_EQ(e.status(), 404);
      EXPECT_EQ(e.text(), "Project not found");
    }
  }
}

TEST(ProjectSlug, FolderNamesAreLowerCaseAsciiWords) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // Runs of other characters become one dash, dashes at the ends are dropped, and letters outside
  // ASCII are spelled in ASCII, some as two letters. A name without letters or digits gives an
  // empty slug, which callers must be ready for.
  const Case cases[] = {
      {"My Model #1", "my-model-1"},
      {" Lac Saint-Jean (2024) ", "lac-saint-jean-2024"},
      {"Rivière Élan", "riviere-elan"},
      {"Straße", "strasse"},
      {"###", ""},
      {"Αθήνα", "athena"},
      {"a--b__c", "a-b-c"},
      {"Москва-река", "moskva-reka"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_store::slugify(c.name), c.slug) << c.name;

  // Long names are cut to 80 bytes, never ending on a separator.
  EXPECT_EQ(project_store::slugify(std::string(247, 'x')), std::string(80, 'x'));
  // The full slug has 81 bytes, 79 letters plus "-b". Cutting at 80 leaves the dash at the end,
  // and it is dropped too.
  EXPECT_EQ(project_store::slugify(std::string(79, 'a') + " b"), std::string(79, 'a'));
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";  // é, 2 bytes each
  // The limit applies to the converted text: 200 bytes of input become 100 letters and then 80.
  // Cutting the input first would leave only 40.
  EXPECT_EQ(project_store::slugify(accents), std::string(80, 'e'));
}

}  // namespace
}  // namespace tolvane
