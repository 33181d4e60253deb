// Parameter values of a scenario set or multiplied in the model's .rvp: by name and by
// class, the mode rule, refusals that leave the file as it was, and an unchanged file left
// alone.
#include "services/model_changes/parameters/parameter_values.hpp"
#include "core/file_env.hpp"

#include "core/atomic_write.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_changes::parameters {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;
using testing::write_file;

// The text must hold a JSON object at its top level, since as_object throws on any other kind of
// value.
json::object values_object(std::string_view text) { return json::parse(text).as_object(); }

// A small .rvp: two globals and a soil table of five classes, without a final line break.
constexpr std::string_view kRvp =
    ":GlobalParameter RAINSNOW_TEMP 0.5 # threshold\n"
    ":GlobalParameter SNOW_SWI 0.05\n"
    ":SoilParameterList\n"
    "  :Parameters, POROSITY, HBV_BETA\n"
    "  :Units, none, none\n"
    "  [DEFAULT], 0.4, 2.0\n"
    "  TOP, 0.3, 2.0\n"
    "  MID, 0.2, 3.0\n"
    "  LOW, 0.1, 4.0\n"
    "  ROCK, 0.0, 5.0\n"
    ":EndSoilParameterList";

// The paths are built from tmp_, so tmp_ has to stay declared first: members are initialised in
// the order of declaration. GoogleTest makes a new fixture for each test, so edits to the file
// don't carry over from one test to the next.
class ParameterValues : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path();
  fs::path rvp_ = model_ / "model.rvp";

  void SetUp() override { write_file(rvp_, kRvp); }
  // Passes no primary .rvi, so the .rvp is found from the folder alone. The result is the number
  // of values rewritten, not the number of names given.
  std::size_t apply(std::string_view parameters, std::string_view mode) const {
    return apply_parameters(files::env(), model_, std::nullopt, values_object(parameters), mode);
  }
  // Loads the file again on each call, so it sees what was written to disk rather than a result
  // held in memory.
  double value(std::string_view key) const { return rvp_params::RvpDocument::load(rvp_).get(key).value(); }
  std::string text() const { return files::read_file(rvp_); }
};

TEST_F(ParameterValues, AbsoluteOnlyForTheWordAbsoluteInAnyCase) {
  for (std::string_view mode : {"absolute", "ABSOLUTE", "Absolute"}) EXPECT_TRUE(is_absolute_mode(mode)) << mode;
  // The trailing space, the cut-off word and the longer word show that the whole text has to
  // match, not a prefix or a trimmed form.
  for (std::string_view mode : {"multiplier", "set", "", "absolute ", "absolut", "absolutely"})
    EXPECT_FALSE(is_absolute_mode(mode)) << mode;

  EXPECT_EQ(apply(R"({"RAINSNOW_TEMP":1.1})", "ABSOLUTE"), 1u);
  EXPECT_DOUBLE_EQ(value("RAINSNOW_TEMP"), 1.1);
  // Any other text multiplies, "set" included.
  EXPECT_EQ(apply(R"({"RAINSNOW_TEMP":2})", "set"), 1u);
  // Builds on the absolute write before it: 1.1 × 2 = 2.2. From the starting 0.5 the result would
  // have been 1.0, so the order of the two calls matters.
  EXPECT_DOUBLE_EQ(value("RAINSNOW_TEMP"), 2.2);
}

TEST_F(ParameterValues, ANameCoversEveryClassAndAClassOneCell) {
  // Five classes, of which two already hold 2.0: three values rewritten.
  EXPECT_EQ(apply(R"({"HBV_BETA":2.0})", "absolute"), 3u);
  // The other four double: 0.4, 0.3, 0.2 and 0.1 become 0.8, 0.6, 0.4 and 0.2.
  EXPECT_EQ(apply(R"({"POROSITY":2})", "multiplier"), 4u);  // 0 × 2 stays 0
  EXPECT_DOUBLE_EQ(value("POROSITY::LOW"), 0.2);
  // The class is matched without regard to letter case: "rock" reaches the ROCK row. TOP stood at
  // 0.6 after the doubling and is now set to 0.25 outright.
  EXPECT_EQ(apply(R"({"HBV_BETA::rock":7.5,"POROSITY::TOP":0.25})", "absolute"), 2u);
  // Cells that kept their value keep their spelling too: "2.0" stays in [DEFAULT] and TOP, while
  // MID and LOW, rewritten from 3.0 and 4.0, read "2". ROCK's porosity stays "0.0". Rewriting also
  // ends the last line with a line break, which kRvp lacks.
  EXPECT_EQ(text(), ":GlobalParameter RAINSNOW_TEMP 0.5 # threshold\n"
                    ":GlobalParameter SNOW_SWI 0.05\n"
                    ":SoilParameterList\n"
                    "  :Parameters, POROSITY, HBV_BETA\n"
                    "  :Units, none, none\n"
                    "  [DEFAULT], 0.8, 2.0\n"
                    "  TOP, 0.25, 2.0\n"
                    "  MID, 0.4, 2\n"
                    "  LOW, 0.2, 2\n"
                    "  ROCK, 0.0, 7.5\n"
                    ":EndSoilParameterList\n");
}

TEST_F(ParameterValues, UnknownNamesAreRefusedTogetherBeforeAnythingIsWritten) {
  // RAINSNOW_TEMP is valid and comes first, so writing values while still checking names would
  // leave it changed. The message lists the unknown names in the order given, and a known
  // parameter with an unknown class counts as unknown.
  EXPECT_EQ(app_failure([&] { apply(R"({"RAINSNOW_TEMP":3,"NO_SUCH":1,"HBV_BETA::NOCLASS":2})", "absolute"); }),
            std::make_pair(400, std::string("Parameter(s) not found in the model: NO_SUCH, HBV_BETA::NOCLASS")));
  EXPECT_EQ(text(), kRvp);
}

TEST_F(ParameterValues, TextsArePassedOverAndAnUnchangedFileStaysAsItWas) {
  // "1.2" is no number: neither applied nor reported.
  EXPECT_EQ(apply(R"({"RAINSNOW_TEMP":"1.2","SNOW_SWI":null})", "multiplier"), 0u);
  // RAINSNOW_TEMP already holds 0.5, so the count is 1, for SNOW_SWI alone.
  EXPECT_EQ(apply(R"({"RAINSNOW_TEMP":0.5,"SNOW_SWI":1})", "absolute"), 1u);
  EXPECT_TRUE(text().starts_with(":GlobalParameter RAINSNOW_TEMP 0.5 # threshold\n:GlobalParameter SNOW_SWI 1\n"));
  // Puts the starting text back, because the call above changed SNOW_SWI and the comparison at the
  // end is against kRvp.
  write_file(rvp_, kRvp);
  // Values already held: nothing rewritten, and the file keeps even its missing final
  // line break.
  EXPECT_EQ(apply(R"({"RAINSNOW_TEMP":0.5,"HBV_BETA::TOP":2})", "absolute"), 0u);
  // A factor of 1 gives 0.05 again, so it counts as unchanged just as an equal absolute value
  // does.
  EXPECT_EQ(apply(R"({"SNOW_SWI":1})", "multiplier"), 0u);
  EXPECT_EQ(text(), kRvp);
}

TEST_F(ParameterValues, NoFileIsLookedForWithoutParameters) {
  fs::remove(rvp_);
  // With the file removed, a result of 0 shows that an empty object returns before the search for
  // a .rvp.
  EXPECT_EQ(apply("{}", "absolute"), 0u);
  // The missing file is reported ahead of the unknown name: 404, not the 400 for a parameter not
  // found.
  EXPECT_EQ(app_failure([&] { apply(R"({"A":1})", "absolute"); }),
            std::make_pair(404, std::string("No .rvp file found")));
}

TEST_F(ParameterValues, ThePrimaryRviNamesTheRvp) {
  // With two .rvp files in the folder, the choice rests on the name passed in. No other.rvi is
  // written here; its name alone leads to other.rvp.
  write_file(model_ / "other.rvp", ":GlobalParameter RAINSNOW_TEMP 9\n");
  EXPECT_EQ(apply_parameters(files::env(), model_, "other.rvi", values_object(R"({"RAINSNOW_TEMP":1})"), "absolute"), 1u);
  EXPECT_EQ(files::read_file(model_ / "other.rvp"), ":GlobalParameter RAINSNOW_TEMP 1\n");
  EXPECT_EQ(text(), kRvp);
}

// A redirect Raven on Linux cannot follow leaves a change unread: refused, naming the line,
// and the file left as it was.
TEST_F(ParameterValues, ARedirectRavenCannotFollowIsRefused) {
  write_file(model_ / "params" / "Extra.rvp", ":GlobalParameter SNOW_SWI 0.1\n");
  struct Case {
    const char* name;
    const char* refusal;
  };
  // The first name differs from the file on disk in letter case, the second in its path separator.
  // Each has its own message and suggested spelling.
  const Case cases[] = {
      {"params/extra.rvp",
       "Cannot find file params/extra.rvp, named by :RedirectToFile on line 12 of model.rvp: the file on disk is named "
       "params/Extra.rvp, and Raven on Linux needs the letter case to match. Rename the file or write "
       "params/Extra.rvp."},
      {"params\\Extra.rvp",
       "Cannot find file params\\Extra.rvp, named by :RedirectToFile on line 12 of model.rvp: Raven on Linux reads "
       "\"\\\" as part of the name. Write params/Extra.rvp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rvp = std::string(kRvp) + "\n:RedirectToFile " + c.name + "\n";
    write_file(rvp_, rvp);
    // The parameter being set stands in model.rvp itself, yet the broken redirect still stops the
    // change.
    EXPECT_EQ(app_failure([&] { apply(R"({"RAINSNOW_TEMP":1.1})", "absolute"); }), std::pair(400, std::string(c.refusal)));
    EXPECT_EQ(text(), rvp);
  }
}

TEST(ParameterValuesOnSalmon, SetAndScaleKeepTheLayoutAndCrlf) {
  TOLVANE_REQUIRE_FIXTURES();
  testing::TempDir tmp;
  const fs::path rvp = tmp.path() / "raven-hbv-salmon.rvp";
  fs::copy_file(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV" / "raven-hbv-salmon.rvp", rvp);
  // copy_file carries the permissions over, so a read-only fixture would give a copy that can't be
  // rewritten.
  fs::permissions(rvp, fs::perms::owner_write, fs::perm_options::add);
  const std::string before = files::read_file(rvp);

  EXPECT_EQ(apply_parameters(files::env(), tmp.path(), "raven-hbv-salmon.rvi",
                             values_object(R"({"RAINSNOW_TEMP":0.5,"MAX_PERC_RATE::FAST_RES":40})"), "absolute"),
            2u);
  // BASEFLOW_COEFF: [DEFAULT] 0.0 stays 0; FAST_RES and SLOW_RES double.
  EXPECT_EQ(apply_parameters(files::env(), tmp.path(), "raven-hbv-salmon.rvi", values_object(R"({"BASEFLOW_COEFF":2})"), "multiplier"), 2u);

  const std::string after = files::read_file(rvp);
  const rvp_params::RvpDocument doc = rvp_params::RvpDocument::load(rvp);
  EXPECT_DOUBLE_EQ(doc.get("RAINSNOW_TEMP").value(), 0.5);
  EXPECT_DOUBLE_EQ(doc.get("MAX_PERC_RATE::FAST_RES").value(), 40);
  EXPECT_DOUBLE_EQ(doc.get("BASEFLOW_COEFF::FAST_RES").value(), 0.921313);
  EXPECT_DOUBLE_EQ(doc.get("BASEFLOW_COEFF::SLOW_RES").value(), 0.12607476);
  // Only the four value tokens changed; every other byte, CRLF endings included, stayed.
  std::string expected = before;
  // Each search takes the first occurrence in the text as edited so far, so the old tokens must
  // first appear at the values meant. A token that isn't found makes replace throw instead of
  // passing unnoticed.
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"0.05984519", "0.5"},
                          {"38.32455", "40"},
                          {"0.4606565", "0.921313"},
                          {"0.06303738", "0.12607476"}})
    expected.replace(expected.find(from), from.size(), to);
  EXPECT_EQ(after, expected);
  EXPECT_NE(after.find(":GlobalParameter RAINSNOW_TEMP       0.5 # HBV_PARA_01\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::model_changes::parameters
