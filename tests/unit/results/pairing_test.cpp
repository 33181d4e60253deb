/*
 * Pins how observed hydrograph columns are matched to simulated ones and how a user's own matches
 * are stored. The pairing tests work on header lines alone: an override goes first, then equal
 * station keys, then the case of one observed and one simulated column. The Overrides tests use a
 * project store, where an override file in the state folder takes the place of a map kept in
 * metadata.json. An update writes that file and answers with metrics for the new pairs.
 */
#include "services/results/pairing.hpp"

#include "core/atomic_write.hpp"
#include "support/csv_text.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::results {
namespace {

using testing::parse_table;
using testing::app_failure;

// Brackets with units, marker words such as obs and sim, case and punctuation go; other letters
// stay, accented ones included. Res1 (obs. res. inflow) loses obs and becomes res1resinflow, which
// keeps it apart from plain Res1. A name made of markers alone gives an empty key.
TEST(StationKey, DropsUnitsAndMarkerWords) {
  struct Case {
    const char* name;
    const char* key;
  };
  for (const Case& c : {Case{"Sub36 [m3/s]", "sub36"}, Case{"Sub36 (observed) [m3/s]", "sub36"},
                        Case{"Gauge_12_obs", "gauge12"}, Case{"Flow_sim", "flow"}, Case{"FLOW [mm]", "flow"},
                        Case{"Sim 01", "01"}, Case{"obs", ""}, Case{"", ""}, Case{"observed (sim) [m3/s]", ""},
                        Case{"Res1 (obs. res. inflow) [m3/s]", "res1resinflow"},
                        Case{"Res1 (res. inflow) [m3/s]", "res1resinflow"}, Case{"Rivière-Nord", "rivièrenord"}}) {
    EXPECT_EQ(station_column_key(c.name), c.key) << c.name;
  }
}

// Pair id -> simulated column ("-" for none) and source, in observed order.
std::string outcome(const std::vector<Pairing>& pairs) {
  std::string out;
  for (const auto& p : pairs) {
    out += p.pair_id + "=" + (p.simulated ? p.simulated->variable : "-");
    if (p.from_override) out += "(override)";
    out += ";";
  }
  return out;
}

// Ids count the observed columns from 0, skipping precip and simulated ones. Two observed columns
// and one Flow with no common key stay unpaired, as the single-pair rule needs exactly one of
// each. An override changes its own pair: with obs-sim-1 set to Sub1, obs-sim-0 still finds Sub1
// by key.
TEST(Pairing, OverrideThenStationThenSinglePair) {
  struct Case {
    const char* header;
    PairOverrides overrides;
    const char* expected;
  };
  const Case cases[] = {
      {"date,Sub36 (observed) [m3/s],Sub36 [m3/s],Sub40 [m3/s]", {}, "obs-sim-0=Sub36 [m3/s];"},
      {"date,Gauge A (observed),Flow", {}, "obs-sim-0=Flow;"},
      {"date,A (observed),B (observed),Flow", {}, "obs-sim-0=-;obs-sim-1=-;"},
      {"date,Sub1 (observed),precip,Sub2 (observed),Sub1,Sub2",
       {{"obs-sim-1", "Sub1"}},
       "obs-sim-0=Sub1;obs-sim-1=Sub1(override);"},
      // An override naming a column that is gone leaves the automatic rules.
      {"date,Sub1 (observed),Sub2 (observed),Sub1,Sub2", {{"obs-sim-1", "Sub9"}}, "obs-sim-0=Sub1;obs-sim-1=Sub2;"},
      // The same column the rules would choose still counts as the user's.
      {"date,Sub1 (observed),Sub1", {{"obs-sim-0", "Sub1"}}, "obs-sim-0=Sub1(override);"},
      // Only the marker words: matched by the single-pair rule only.
      {"date,observed [m3/s],Main", {}, "obs-sim-0=Main;"},
      {"date,observed [m3/s],Main,Other", {}, "obs-sim-0=-;"},
      // Several observations may take the same simulated column.
      {"date,X (observed),obs X,X", {}, "obs-sim-0=X;obs-sim-1=X;"},
      {"date,Res1 (obs. res. inflow) [m3/s],Res1 [m3/s],Res1 (res. inflow) [m3/s]", {},
       "obs-sim-0=Res1 (res. inflow) [m3/s];"},
  };
  for (const auto& c : cases) {
    auto table = parse_table(std::string(c.header) + "\n", "f");
    EXPECT_EQ(outcome(pair_columns(table, c.overrides)), c.expected) << c.header;
  }
}

TEST(Pairing, SimulatedOptionsKeepDuplicates) {
  auto table = parse_table("date,a,precip,b (observed),a\n", "f");
  EXPECT_EQ(simulated_options(table), (std::vector<std::string>{"a", "a"}));
}

class Overrides : public testing::ProjectFixture {
 protected:
  std::filesystem::path file() const { return store_.state_dir(id_) / kPairOverridesFile; }
  std::filesystem::path record() const { return store_.state_dir(id_) / "metadata.json"; }
  // Rewrites the record with its other fields kept, adding the map that is read while no override
  // file exists.
  void add_to_record(const json::value& v) {
    auto r = json::parse(files::read_file(record())).as_object();
    r["performance_pair_overrides"] = v;
    testing::write_file(record(), json::write_pretty(r));
  }
};

TEST_F(Overrides, FileThenRecordFallback) {
  EXPECT_TRUE(pair_overrides(store_, id_).empty());
  add_to_record(json::object{{"obs-sim-1", "b"}, {"obs-sim-0", "a"}});
  EXPECT_EQ(overrides_text(pair_overrides(store_, id_)), "{\n  \"obs-sim-0\": \"a\",\n  \"obs-sim-1\": \"b\"\n}");
  // The file replaces the record's map and is not merged with it: obs-sim-0 and obs-sim-1 are gone
  // from the answer.
  testing::write_file(file(), R"({"obs-sim-2":"c"})");
  EXPECT_EQ(pair_overrides(store_, id_), (PairOverrides{{"obs-sim-2", "c"}}));
  // An empty map in the file counts as stored, so the record's entries do not come back.
  testing::write_file(file(), "{}");
  EXPECT_TRUE(pair_overrides(store_, id_).empty());
  EXPECT_EQ(overrides_text({}), "{}");
}

// A bad map in the record reads as empty, whereas a bad override file is an error.
TEST_F(Overrides, AMalformedFallbackIsNoMap) {
  add_to_record(json::array{1});
  EXPECT_TRUE(pair_overrides(store_, id_).empty());
  add_to_record(json::object{{"obs-sim-0", 5}});
  EXPECT_TRUE(pair_overrides(store_, id_).empty());
}

TEST_F(Overrides, AMalformedFileIsAnError) {
  // An empty file is an error as well; it takes a missing one to fall back to the record.
  for (std::string_view text : {"[1]", "{\"obs-sim-0\": 5}", "not json", ""}) {
    testing::write_file(file(), text);
    auto [status, message] = app_failure([&] { pair_overrides(store_, id_); });
    EXPECT_EQ(status, 500) << text;
    EXPECT_FALSE(message.empty()) << text;
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(app_failure([&] { pair_overrides(store_, id_); }).first, 500);
  EXPECT_EQ(app_failure([&] { pair_overrides(store_, "missing"); }), std::make_pair(404, std::string("Project not found")));
}

TEST_F(Overrides, UpdateStoresTrimmedNamesAndAnswersMetrics) {
  write_output("Hydrographs.csv",
               "date,Sub1 (observed),Sub2 (observed),Sub1,Sub2\n2000-01-01,1,2,1.5,2.5\n2000-01-02,2,3,2.5,3.5\n");
  auto answer = update_pair_override(store_, id_, "  obs-sim-1 ", std::string_view(" Sub1 "), std::nullopt);
  EXPECT_EQ(files::read_file(file()), "{\n  \"obs-sim-1\": \"Sub1\"\n}");
  // Entry 1 is Sub2 (observed), which would match Sub2 by key; the answer already shows the new
  // choice.
  EXPECT_EQ(answer.at("pair_metrics").as_array()[1].at("simulated_column").as_string(), "Sub1");
  EXPECT_EQ(answer.at("pair_metrics").as_array()[1].at("pairing_source").as_string(), "override");

  // Any non-blank id is stored, also one that pairs nothing.
  answer = update_pair_override(store_, id_, "obs-sim-99", std::string_view("Sub2"), std::nullopt);
  EXPECT_EQ(json::write_compact(answer.at("pair_overrides")), R"({"obs-sim-1":"Sub1","obs-sim-99":"Sub2"})");

  // No value, an empty one and a blank one each clear the entry. The second and third rounds clear
  // an id that is already gone, which leaves the file as it was.
  for (std::optional<std::string_view> clear : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                                                std::optional<std::string_view>{"   "}}) {
    update_pair_override(store_, id_, "obs-sim-99", clear, std::nullopt);
    EXPECT_EQ(files::read_file(file()), "{\n  \"obs-sim-1\": \"Sub1\"\n}");
  }
}

TEST_F(Overrides, UpdateRefusalsWriteNothing) {
  write_output("Hydrographs.csv", "date,Sub1 (observed),precip,Sub1\n2000-01-01,1,2,1.5\n");
  EXPECT_EQ(app_failure([&] { update_pair_override(store_, id_, "  ", std::string_view("Sub1"), std::nullopt); }),
            std::make_pair(400, std::string("pair_id is required")));
  for (std::string_view column : {"Sub1 (observed)", "precip", "Nope"}) {
    EXPECT_EQ(app_failure([&] { update_pair_override(store_, id_, "obs-sim-0", column, std::nullopt); }),
              std::make_pair(400, "Unknown simulated column: " + std::string(column)));
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  // An update reads the stored map first, so a malformed file stops it with its text untouched,
  // even when the call would just clear an entry.
  testing::write_file(file(), "[]");
  EXPECT_EQ(app_failure([&] { update_pair_override(store_, id_, "obs-sim-0", std::nullopt, std::nullopt); }).first, 500);
  EXPECT_EQ(files::read_file(file()), "[]");
}

// Once the file exists the record is no longer read, so the first write has to carry over its
// entries; otherwise setting obs-sim-3 would lose the choice for obs-sim-0.
TEST_F(Overrides, TheFirstUpdateCopiesTheRecordFallback) {
  write_output("Hydrographs.csv", "date,Sub1 (observed),Sub1,Sub2\n2000-01-01,1,2,3\n");
  add_to_record(json::object{{"obs-sim-0", "Sub2"}});
  EXPECT_EQ(pair_overrides(store_, id_), (PairOverrides{{"obs-sim-0", "Sub2"}}));
  update_pair_override(store_, id_, "obs-sim-3", std::string_view("Sub1"), std::nullopt);
  EXPECT_EQ(files::read_file(file()), "{\n  \"obs-sim-0\": \"Sub2\",\n  \"obs-sim-3\": \"Sub1\"\n}");
}

}  // namespace
}  // namespace tolvane::results
