// The water-balance section read the way a hydrologist checks it: the printed terms add up
// to the printed change, glacier ice a term of its own, and the per-year rates over the
// run's own length.
#include "services/reporting/sections.hpp"

#include "services/project_store/project_store.hpp"
#include "services/reporting/wording.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>

using namespace tolvane;
using namespace tolvane::reporting;
namespace fs = std::filesystem;

namespace {

class BalanceSection : public ::testing::Test {
 protected:
  tolvane::testing::TempDir tmp_;
  project_store::ProjectStore store_{tmp_.path() / "store"};
  SectionInputs inputs_{store_};
  std::string id_ = create();

  std::string create() {
    project_store::ProjectCreate c;
    c.name = "Glacier";
    c.model_type = "HBV";
    return store_.create(c).id;
  }
  void write_storage(const std::string& text) const {
    const fs::path out = store_.output_dir(id_);
    fs::create_directories(out);
    std::ofstream(out / "run1_WatershedStorage.csv", std::ios::binary) << text;
  }
  // The section's facts by label, and its text.
  std::pair<std::map<std::string, std::string>, std::string> section() const {
    SectionContext context{inputs_, id_, {}, {}, std::nullopt, true, true};
    context.run_state.kind = RunState::Kind::Current;
    auto result = sections::water_balance(context);
    std::pair<std::map<std::string, std::string>, std::string> out;
    const auto* blocks = std::get_if<std::vector<report_documents::Block>>(&result);
    if (!blocks) return {{}, std::get<std::string>(result)};
    for (const auto& b : *blocks) {
      if (const auto* f = std::get_if<report_documents::Block::Facts>(&b.content))
        for (const auto& [label, value] : f->items) out.first[label] = value;
      if (const auto* t = std::get_if<report_documents::Block::Text>(&b.content)) out.second += t->text + "\n";
      if (const auto* n = std::get_if<report_documents::Block::Note>(&b.content)) out.second += n->text + "\n";
    }
    return out;
  }
};

// "1,512.4 mm (757 mm/yr)" -> 1512.4
double printed_mm(const std::string& value) {
  if (value.starts_with("less than")) return 0;
  std::string digits;
  for (char c : value.substr(0, value.find(" mm")))
    if (c != ',') digits += c;
  return std::stod(std::regex_replace(digits, std::regex("\u2212"), "-"));
}

// A glaciated basin whose ice melts away: Raven's stores with its Glacier Ice column, its
// mass-balance error zero. Inputs 1,000 less outflow 1,400 and losses 110 is the stores'
// change of -10 and the glacier's of -500.
TEST_F(BalanceSection, GlacierIceIsATermOfItsOwnAndThePrintedTermsClose) {
  write_storage(
      "time [d],date,hour,rainfall [mm/day],Soil Water[0] [mm],Glacier Ice [mm],Cum. Losses to Atmosphere [mm],"
      " Total [mm], Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]\n"
      "0,2001-01-01,00:00:00.00,---,100,0,0,100,0,0,0\n"
      "1,2001-01-02,00:00:00.00,600,95,-200,60,-45,600,700,0\n"
      "2,2001-01-03,00:00:00.00,400,90,-500,110,-300,1000,1400,0\n");
  const auto [facts, text] = section();
  ASSERT_EQ(facts.count("Change in glacier ice"), 1u) << text;
  EXPECT_EQ(facts.at("Glacier ice at start"), "0 mm");
  EXPECT_EQ(printed_mm(facts.at("Change in glacier ice")), -500);
  EXPECT_EQ(printed_mm(facts.at("Change in storage")), -10);
  const double left_over = printed_mm(facts.at("Inputs (precipitation)")) - printed_mm(facts.at("Outflow")) -
                           printed_mm(facts.at("Losses to the atmosphere (evapotranspiration)")) -
                           printed_mm(facts.at("Change in storage")) - printed_mm(facts.at("Change in glacier ice"));
  EXPECT_NEAR(left_over, printed_mm(facts.at("Mass-balance error")), 1e-9);
  EXPECT_NE(text.find("The balance closes: Raven's mass-balance error is 0 mm, 0 % of the inputs"), std::string::npos)
      << text;

  // Without Raven's MB Error and Total, the error is what the store columns leave over.
  write_storage(
      "time [d],date,hour,rainfall [mm/day],Soil Water[0] [mm],Cum. Losses to Atmosphere [mm],"
      " Cum. Inputs [mm], Cum. Outflow [mm]\n"
      "0,2001-01-01,00:00:00.00,---,100,0,0,0\n"
      "2,2001-01-03,00:00:00.00,400,90,110,1000,1400\n");
  const auto [leaking, warning] = section();
  EXPECT_NE(warning.find("Warning: the balance does not close: inputs less outflow and losses (\u2212510 mm) and the "
                         "change in storage (\u221210 mm) leave \u2212500 mm, \u221250 % of the inputs"),
            std::string::npos)
      << warning;
  EXPECT_EQ(warning.find("The balance closes"), std::string::npos) << warning;
}

// Raven's Total holds 0.759 mm at the start (0.683 mm at the end) that none of its columns
// hold: the store columns leave -0.62 mm (-0.106 % of the inputs, above the tolerance) where
// Raven's balance leaves -0.544 mm (-0.093 %). The report gives Raven's one error and its
// verdict, and the difference in a note; with no MB Error column, kept against the Total.
TEST_F(BalanceSection, OneErrorWhereTheStoresAndRavensTotalDiffer) {
  for (const bool with_mb_column : {true, false}) {
    SCOPED_TRACE(with_mb_column ? "MB Error column" : "Total only");
    const std::string mb_header = with_mb_column ? ", MB Error [mm]" : "";
    write_storage("time [d],date,hour,rainfall [mm/day],Soil Water[0] [mm],Cum. Losses to Atmosphere [mm], Total [mm],"
                  " Cum. Inputs [mm], Cum. Outflow [mm]" + mb_header + "\n"
                  "0,2001-01-01,00:00:00.00,---,100,0,100.759,0,0" + std::string(with_mb_column ? ",0" : "") + "\n"
                  "1,2001-01-02,00:00:00.00,584.9,185.52,200,386.203,584.9,300" +
                  std::string(with_mb_column ? ",-0.544" : "") + "\n");
    const auto [facts, text] = section();
    EXPECT_NE(text.find("The balance closes: Raven's mass-balance error is \u22120.544 mm, \u22120.093 % of the inputs, "
                        "within the tolerance of 0.1 %."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("does not close"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.106"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.62 mm"), std::string::npos) << text;
    EXPECT_NE(text.find("Raven's Total holds 0.759 mm at the start and 0.683 mm at the end that none of the file's "
                        "store columns hold, so the change of the stores above differs from that of Raven's Total by "
                        "0.076 mm"),
              std::string::npos)
        << text;
  }
}

// Salmon_HBV as Raven 4.12 wrote it, with its Glacier Ice column: the printed terms add up
// to the printed changes, to the rounding of the printed figures.
TEST_F(BalanceSection, ARealRunWithGlacierIceClosesAsPrinted) {
  TOLVANE_REQUIRE_FIXTURES();
  const fs::path out = store_.output_dir(id_);
  fs::create_directories(out);
  for (const auto& e : fs::directory_iterator(*tolvane::testing::fixtures_dir() / "raven-output" / "Salmon_HBV"))
    if (e.path().filename().string().ends_with("WatershedStorage.csv")) fs::copy_file(e.path(), out / e.path().filename());
  const auto [facts, text] = section();
  ASSERT_EQ(facts.count("Change in glacier ice"), 1u) << text;
  double rounding = 0;  // half a unit of each printed figure's last digit
  const auto term = [&](const std::string& label) {
    const std::string value = facts.at(label).substr(0, facts.at(label).find(" mm"));
    const auto point = value.find('.');
    rounding += 0.5 * std::pow(10.0, point == std::string::npos ? 0.0 : -double(value.size() - point - 1));
    return printed_mm(value);
  };
  const double left_over = term("Inputs (precipitation)") - term("Outflow") -
                           term("Losses to the atmosphere (evapotranspiration)") - term("Change in storage") -
                           term("Change in glacier ice");
  EXPECT_LE(std::fabs(left_over - printed_mm(facts.at("Mass-balance error"))), rounding) << text;
  EXPECT_NE(text.find("The balance closes: Raven's mass-balance error is "), std::string::npos) << text;
  // Its columns are Raven's Total to the rounding of the printed figures: no note.
  EXPECT_EQ(text.find("Raven's Total holds"), std::string::npos) << text;
}

// Raven's storage file opens with the initial state at day 0: Nith's 730-day run is 730
// days long, not 731 rows' worth.
TEST_F(BalanceSection, PerYearRatesAreOverTheRunsLength) {
  TOLVANE_REQUIRE_FIXTURES();
  const fs::path out = store_.output_dir(id_);
  fs::create_directories(out);
  fs::copy_file(*tolvane::testing::fixtures_dir() / "raven-output" / "Nith" / "run1_WatershedStorage.csv",
                out / "run1_WatershedStorage.csv");
  const auto [facts, text] = section();
  EXPECT_EQ(facts.at("Length of the run"), "2.0 years");
  EXPECT_NE(facts.at("Inputs (precipitation)").find("(757 mm/yr)"), std::string::npos) << facts.at("Inputs (precipitation)");
  EXPECT_NE(facts.at("Losses to the atmosphere (evapotranspiration)").find("(452 mm/yr)"), std::string::npos)
      << facts.at("Losses to the atmosphere (evapotranspiration)");
}

}  // namespace
