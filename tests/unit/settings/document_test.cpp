/*
 * Checks the settings document as JSON values in memory: the defaults for a new file, the merge of
 * a patch into stored settings, and the removal of retired keys. Results are mostly compared as
 * written text, because the order of keys in the file is part of what must hold. The merge cases
 * run as a parameterised test from one table. No settings file is read or written here.
 */
#include "core/json.hpp"
#include "services/settings/document.hpp"

#include <gtest/gtest.h>

namespace tolvane::settings {
namespace {

// Compared byte for byte with the pretty writer's output, so indentation, key order and the
// missing line break at the end all count. A new or moved default has to be entered here at the
// same place.
constexpr std::string_view kNewSettingsFile = R"({
  "raven": {
    "executable_path": null
  },
  "ostrich": {
    "executable_path": null
  },
  "preferences": {
    "theme": "system",
    "default_model_type": "custom",
    "simulation": {
      "auto_open_results": false,
      "max_parallel_runs": 1,
      "run_time_limit_minutes": 0,
      "calendar": "gregorian",
      "cluster": {
        "scheduler": "none",
        "partition": "",
        "account": "",
        "qos": "",
        "time_limit_minutes": 60,
        "memory_mb": 2048,
        "max_jobs": 200,
        "work_dir": "",
        "commands_dir": ""
      }
    },
    "visualization": {
      "default_chart_type": "hydrograph",
      "line_stroke_width": 2
    },
    "data_formats": {
      "date_format": "YYYY-MM-DD",
      "number_precision": 4,
      "csv_delimiter": "comma",
      "timestamp_format": "24h"
    },
    "editor": {
      "show_line_numbers": true,
      "word_wrap": false,
      "font_size": 13,
      "tab_size": 2,
      "highlight_active_line": true,
      "syntax_theme": "default",
      "syntax_colors": {},
      "font_family": "default",
      "custom_font": "",
      "line_height": "default",
      "ligatures": true,
      "italic_comments": false,
      "bold_commands": false,
      "show_whitespace": false
    },
    "notifications": {
      "enabled": true,
      "simulation_complete": true,
      "simulation_error": true,
      "calibration_update": true,
      "sound": false,
      "desktop": false
    }
  }
})";

TEST(SettingsDocument, DefaultsWriteExactlyTheNewSettingsFile) {
  EXPECT_EQ(json::write_pretty(default_settings()), kNewSettingsFile);
}

// The types matter because the value is written back as it is held: a limit kept as a
// floating-point number would no longer be written as a plain 0.
TEST(SettingsDocument, DefaultPreferencesKeepTheirTypes) {
  auto prefs = default_preferences();
  const auto& editor = prefs.at("editor").as_object();
  EXPECT_TRUE(editor.at("custom_font").is_string());
  EXPECT_TRUE(editor.at("syntax_colors").is_object());
  EXPECT_TRUE(prefs.at("simulation").at("run_time_limit_minutes").is_int64());
  // Each call builds a fresh value.
  prefs["theme"] = "dark";
  EXPECT_EQ(default_preferences().at("theme"), "system");
}

struct MergeCase {
  const char* name;
  const char* target;
  const char* patch;
  const char* expected;  // compact JSON, key order included
};

class DeepMerge : public ::testing::TestWithParam<MergeCase> {};

// The patch is merged into target in place. The result is compared as compact text rather than as
// a value, so that a key landing in the wrong place fails the test.
TEST_P(DeepMerge, MergesObjectsMemberByMemberAndReplacesEverythingElse) {
  const auto& c = GetParam();
  json::value target = json::parse(c.target);
  deep_merge(target, json::parse(c.patch));
  EXPECT_EQ(json::write_compact(target), c.expected);
}

// A null in the patch is stored as null and does not remove the key, unlike in JSON Merge Patch. A
// key already present keeps its place: {"d":4,"a":5,"c":3} on {"a":1,"b":2} changes a where it
// stands, then adds d and c in the patch's order. The case names become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeepMerge,
    ::testing::Values(
        MergeCase{"nested_member_added", R"({"editor":{"tab_size":2,"syntax_colors":{"number":"#111"}}})",
                  R"({"editor":{"syntax_colors":{"comment":"#222"}}})",
                  R"({"editor":{"tab_size":2,"syntax_colors":{"number":"#111","comment":"#222"}}})"},
        MergeCase{"null_sets_null", R"({"simulation":{"max_parallel_runs":1},"theme":"x"})", R"({"simulation":null})",
                  R"({"simulation":null,"theme":"x"})"},
        MergeCase{"array_replaces_whole", R"({"theme":"system","list":[1,2,3]})", R"({"theme":[1],"list":[9]})",
                  R"({"theme":[1],"list":[9]})"},
        MergeCase{"new_keys_at_end_in_patch_order", R"({"a":1,"b":2})", R"({"d":4,"a":5,"c":3})",
                  R"({"a":5,"b":2,"d":4,"c":3})"},
        MergeCase{"object_replaces_scalar", R"({"a":1})", R"({"a":{"x":true}})", R"({"a":{"x":true}})"},
        MergeCase{"non_object_patch_replaces_target", R"({"a":1})", R"([1,2])", R"([1,2])"},
        MergeCase{"object_patch_over_scalar_target", R"(5)", R"({"a":1})", R"({"a":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The editor starts as auto_save, font_size, tab_size. Removing auto_save puts the last member,
// tab_size, in its place, which leaves tab_size, font_size. The result tells whether anything was
// removed, so a second call on the same document gives false.
TEST(SettingsDocument, RetiredKeysAreRemovedByMovingTheLastMemberIntoTheirPlace) {
  json::value doc = json::parse(R"({"preferences":{"editor":{"auto_save":true,"font_size":15,"tab_size":4}}})");
  EXPECT_TRUE(remove_retired_preferences(doc));
  EXPECT_EQ(json::write_compact(doc), R"({"preferences":{"editor":{"tab_size":4,"font_size":15}}})");
  EXPECT_FALSE(remove_retired_preferences(doc));
}

// A key is retired only inside its own section: auto_save goes from editor but stays in other and
// at the top level. Each cleaned section keeps a single member, so the order left by the removals
// plays no part in the expected text.
TEST(SettingsDocument, EveryRetiredKeyGoesAndNothingElse) {
  json::value doc = json::parse(R"({"preferences":{
      "simulation":{"execution_timeout":5,"max_parallel_runs":2},
      "editor":{"auto_save":true,"auto_save_interval":30,"word_wrap":true},
      "visualization":{"chart_theme":"x","export_format":"png","show_grid":true},
      "notifications":{"run_complete":true,"calibration_complete":true,"sound":false},
      "other":{"auto_save":true}},
    "auto_save":true})");
  EXPECT_TRUE(remove_retired_preferences(doc));
  EXPECT_EQ(json::write_compact(doc),
            R"({"preferences":{"simulation":{"max_parallel_runs":2},"editor":{"word_wrap":true},)"
            R"("visualization":{"show_grid":true},"notifications":{"sound":false},"other":{"auto_save":true}},)"
            R"("auto_save":true})");
}

// A missing or null section, an array where an object belongs, or a document that is no object is
// passed over without an error, and false must mean that the document is unchanged.
TEST(SettingsDocument, RetiredKeyRemovalIgnoresOddShapes) {
  for (const char* text : {R"({})", R"({"preferences":null})", R"({"preferences":{"editor":[1]}})", R"([1])", "5"}) {
    json::value doc = json::parse(text);
    EXPECT_FALSE(remove_retired_preferences(doc)) << text;
    EXPECT_EQ(json::write_compact(doc), json::write_compact(json::parse(text)));
  }
}

}  // namespace
}  // namespace tolvane::settings
