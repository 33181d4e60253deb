/*
 * Tests RvpDocument on text held in memory: parsing into entries and cells, lookup by key, edits,
 * and writing the text back. Each entry gathers the cells of one parameter name, and each cell
 * remembers the line and span of its token, so an edit can replace that token and leave the rest
 * of the line alone. Most tests parse a text, edit it and then compare counts, single lines or the
 * whole text. The shared template kTemplateRvp supplies the larger cases, and small literals
 * supply the odd layouts.
 */
#include "core/app_error.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "template_rvp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace tolvane;
using tolvane::testing::kTemplateRvp;

namespace {

// Nothing is read from disk: the text comes from the caller, and the path serves for the file name
// in messages.
rvp_params::RvpDocument doc_of(std::string_view text, std::filesystem::path path = "/models/m/model.rvp") {
  return rvp_params::RvpDocument::parse(std::move(path), text);
}

// The pointer leads into the caller's vector, so that vector must outlive it; callers keep the
// entries in a local variable. It is null when no entry has the name.
const rvp_params::ParamEntry* entry_named(const std::vector<rvp_params::ParamEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// (class or "", value or NaN) of every cell, for compact comparisons.
std::vector<std::pair<std::string, std::optional<double>>> cells_of(const rvp_params::ParamEntry& e) {
  // A global cell has no class and shows as "", and a cell without a number stays in the list as
  // nullopt, so a comparison also notices cells that were lost.
  std::vector<std::pair<std::string, std::optional<double>>> out;
  for (const auto& c : e.cells) out.emplace_back(c.class_name.value_or(""), c.value);
  return out;
}

using CellList = std::vector<std::pair<std::string, std::optional<double>>>;

// Returns the message of the BadRequest error that f must throw. A call that throws nothing is
// recorded as a failure and gives "", while an exception of another type passes through to the
// test framework.
std::string bad_request_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::BadRequest);
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

}  // namespace

TEST(RvpDocumentEntries, TemplateTablesGiveOneEntryPerColumn) {
  auto entries = doc_of(kTemplateRvp).entries();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order matters: names come in the order of their columns, table after table.
  EXPECT_EQ(names, (std::vector<std::string>{"POROSITY", "FIELD_CAPACITY", "SAT_WILT", "HBV_BETA", "MAX_PERC_RATE",
                                             "PERC_COEFF", "BASEFLOW_COEFF", "RAIN_ICEPT_PCT", "SNOW_ICEPT_PCT",
                                             "SAI_HT_RATIO", "MELT_FACTOR", "MIN_MELT_FACTOR", "HBV_MELT_FOR_CORR",
                                             "REFREEZE_FACTOR", "HBV_MELT_ASP_CORR"}));
  const rvp_params::ParamEntry* porosity = entry_named(entries, "POROSITY");
  EXPECT_EQ(porosity->table, "SoilParameterList");
  EXPECT_EQ(cells_of(*porosity), (CellList{{"TOPSOIL", 0.45}, {"SUBSOIL", 0.40}}));
  // The SUBSOIL cell holds a placeholder instead of a number. It must stay in the list, since
  // set() can later fill it through its class key.
  EXPECT_EQ(cells_of(*entry_named(entries, "HBV_BETA")), (CellList{{"TOPSOIL", 2.0}, {"SUBSOIL", std::nullopt}}));
  EXPECT_EQ(cells_of(*entry_named(entries, "BASEFLOW_COEFF")),
            (CellList{{"TOPSOIL", std::nullopt}, {"SUBSOIL", 0.05}}));
  EXPECT_EQ(cells_of(*entry_named(entries, "MELT_FACTOR")), (CellList{{"DEFAULT", 3.0}}));
  EXPECT_EQ(entry_named(entries, "MELT_FACTOR")->table, "LandUseParameterList");

  const auto& cell = porosity->cells[0];
  // Lines count from 0 here, so 19 is the twentieth line, and the span is half open: end - start
  // is the length of the token, 4 for "0.45".
  EXPECT_EQ(cell.line, 19u);
  EXPECT_EQ(doc_of(kTemplateRvp).lines()[cell.line].substr(cell.start, cell.end - cell.start), "0.45");
}

// Each case gives a text and the cells expected for one name. When a class is defined again, its
// earlier cell goes and the new one is added at the end: X 1 and Y 2 followed by X 3 give Y 2, X
// 3. A row shorter than the header fills columns from the left, so "Y, 6, 7" under A, B, C has no
// cell for C, and values beyond the last column are dropped.
TEST(RvpDocumentEntries, LayoutsFromTheEdgeList) {
  struct Case {
    const char* what;
    const char* text;
    const char* name;
    const char* table;
    CellList cells;
  } cases[] = {
      {"global line with tabs and a comment", "\t:GlobalParameter\tRainSnow_Temp\t-0.5 # note\n", "RAINSNOW_TEMP",
       "GlobalParameter", {{"", -0.5}}},
      // Raven ignores a command spelled in another letter case, and uses the last definition.
      {"global keyword in Raven's spelling only, extra tokens ignored",
       ":globalparameter A 1\n:GlobalParameter A 4 5 6\n:GLOBALPARAMETER A 7\n", "A", "GlobalParameter", {{"", 4.0}}},
      {"the last of two definitions", ":GlobalParameter A 1\n:GlobalParameter A 2\n", "A", "GlobalParameter", {{"", 2.0}}},
      {"a class defined again in a later table",
       ":SoilParameterList\n:Parameters,A\nX,1\nY,2\n:EndSoilParameterList\n:SoilParameterList\n:Parameters,A\nX,3\n"
       ":EndSoilParameterList\n",
       "A", "SoilParameterList", {{"Y", 2.0}, {"X", 3.0}}},
      {"global line cut short by a comment", ":GlobalParameter A #1\n:GlobalParameter A 2\n", "A", "GlobalParameter",
       {{"", 2.0}}},
      {"three columns, five values: three cells; two values: two cells",
       ":SoilParameterList\n:Parameters, A, B, C\nX, 1, 2, 3, 4, 5\nY, 6, 7\n:EndSoilParameterList\n", "B",
       "SoilParameterList", {{"X", 2.0}, {"Y", 7.0}}},
      {"class row cut by a comment gives no cell",
       ":SoilParameterList\n:Parameters, A\nX #0.5\nY 0.7\n:EndSoilParameterList\n", "A", "SoilParameterList",
       {{"Y", 0.7}}},
      {"[DEFAULT] is class DEFAULT; lower-case header upper-cased",
       ":LandUseParameterList\n:Parameters, melt_factor\n:Units, mm/d/K\n[DEFAULT], 3.5\n:EndLandUseParameterList\n",
       "MELT_FACTOR", "LandUseParameterList", {{"DEFAULT", 3.5}}},
      {"global and table of one name are one entry, table of first occurrence",
       ":GlobalParameter POROSITY 0.3\n:SoilParameterList\n:Parameters, POROSITY\nX, 0.4\n:EndSoilParameterList\n",
       "POROSITY", "GlobalParameter", {{"", 0.3}, {"X", 0.4}}},
      {"repeated column name across tables",
       ":SoilParameterList\n:Parameters,A\nX,1\n:EndSoilParameterList\n:LandUseParameterList\n:Parameters,A\nY,2\n"
       ":EndLandUseParameterList\n",
       "A", "SoilParameterList", {{"X", 1.0}, {"Y", 2.0}}},
      {"global line inside a table is ignored",
       ":SoilParameterList\n:Parameters, A\n:GlobalParameter A 9\nX, 1\n:EndSoilParameterList\n", "A",
       "SoilParameterList", {{"X", 1.0}}},
      {"non-numbers keep their span without value",
       ":SoilParameterList\n:Parameters, A, B\nX, _DEFAULT, x1.0\n:EndSoilParameterList\n", "B", "SoilParameterList",
       {{"X", std::nullopt}}},
      {"a new opening line replaces the open table",
       ":SoilParameterList\n:Parameters, A\n:VegetationParameterList\nV, 1\n:Parameters, A\nW, 2\n", "A",
       "VegetationParameterList", {{"W", 2.0}}},
      {"a closing line without the table's name closes it too",
       ":SnowParameterList\n:Parameters, MELT_FACTOR\n[DEFAULT], 3.1\n:EndSnowParams\n:ChannelProfile p\n"
       ":SurveyPoints\n0 5\n55 0\n:EndSurveyPoints\n:EndChannelProfile\n",
       "MELT_FACTOR", "SnowParameterList", {{"DEFAULT", 3.1}}},
  };
  for (const auto& c : cases) {
    auto entries = doc_of(c.text).entries();
    const rvp_params::ParamEntry* e = entry_named(entries, c.name);
    // An assertion rather than an expectation, because e is dereferenced right after it.
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->table, c.table) << c.what;
    EXPECT_EQ(cells_of(*e), c.cells) << c.what;
  }
}

// A class table's opening and header lines count in Raven's letter case only (checked with
// Raven 4.12: it stops at the rows after a ":soilparameterlist" line or at a ":parameters"
// line, and passes over a ":units" one), while its closing line may be written in any case.
TEST(RvpDocumentEntries, TableHeadersCountInRavensLetterCaseOnly) {
  struct Case {
    const char* what;
    const char* text;
    CellList cells;  // of A; none when there is no entry A
    // Whether the :Units row gives the column as a fraction. With the miscased ":units" the value
    // 0.5 is still read, but the unit is not.
    bool fraction = false;
  } cases[] = {
      {"Raven's spelling", ":SoilParameterList\n:Parameters, A\n:Units, frac\nX, 0.5\n:EndSoilParameterList\n",
       {{"X", 0.5}}, true},
      {":parameters", ":SoilParameterList\n:parameters, A\n:Units, frac\nX, 0.5\n:EndSoilParameterList\n", {}},
      {":PARAMETERS", ":SoilParameterList\n:PARAMETERS, A\nX, 0.5\n:EndSoilParameterList\n", {}},
      {":units", ":SoilParameterList\n:Parameters, A\n:units, frac\nX, 0.5\n:EndSoilParameterList\n", {{"X", 0.5}},
       false},
      {"a closing line in capitals", ":SoilParameterList\n:Parameters, A\nX, 0.5\n:ENDSOILPARAMETERLIST\nY, 0.7\n",
       {{"X", 0.5}}},
      // Raven ignores a miscased opening and stops at the rows: the table is none.
      {":soilparameterlist", ":soilparameterlist\n:Parameters, A\nX, 0.5\n:EndSoilParameterList\n", {}},
      {":SnowParameterlist", ":SnowParameterlist\n:Parameters, A\nX, 0.5\n:EndSnowParams\n", {}},
      {"a miscased opening closes the open table",
       ":LandUseParameterList\n:Parameters, A\nX, 0.5\n:soilparameterlist\n:Parameters, A\nY, 0.7\n", {{"X", 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entries = doc_of(c.text).entries();
    const rvp_params::ParamEntry* a = entry_named(entries, "A");
    // An empty list means that no entry A may exist at all, not that it exists without cells.
    if (c.cells.empty()) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cells_of(*a), c.cells);
    EXPECT_EQ(a->fraction_unit, c.fraction);
  }
}

TEST(RvpDocumentEntries, OnlyATableOpeningStartsATable) {
  // A file name with "parameterlist" in it opens no table.
  EXPECT_TRUE(doc_of(":RedirectToFile my_parameterlist.rvp\n:Parameters, A\nX, 1\n").entries().empty());
  // Outside any table only :GlobalParameter lines count.
  EXPECT_TRUE(doc_of(":Parameters, A\nX, 1\n:RainSnowTransition 0 1.0\n").entries().empty());
}

TEST(RvpDocumentQueries, KeysSelectByNameOrClass) {
  auto doc = doc_of(kTemplateRvp);
  // A bare name gives the first cell that holds a number. For BASEFLOW_COEFF below, TOPSOIL has
  // none, so the result is SUBSOIL's 0.05.
  EXPECT_EQ(doc.get("POROSITY"), 0.45);
  // Keys ignore letter case and the blanks around "::".
  EXPECT_EQ(doc.get("porosity :: subsoil"), 0.40);
  // A placeholder reads the same as an unknown key, so nullopt does not tell the two apart.
  EXPECT_EQ(doc.get("HBV_BETA::SUBSOIL"), std::nullopt);
  EXPECT_EQ(doc.get("BASEFLOW_COEFF"), 0.05);
  EXPECT_EQ(doc.get(" melt_factor :: default "), 3.0);
  EXPECT_EQ(doc.get("NO_SUCH"), std::nullopt);
  using CV = std::vector<rvp_params::RvpDocument::ClassValue>;
  // Placeholder cells are left out here, although entries() lists them.
  EXPECT_EQ(doc.cell_values("HBV_BETA"), (CV{{"TOPSOIL", 2.0}}));
  EXPECT_EQ(doc.cell_values("POROSITY"), (CV{{"TOPSOIL", 0.45}, {"SUBSOIL", 0.40}}));
  EXPECT_EQ(doc.cell_values("POROSITY::WATER"), CV{});
  EXPECT_EQ(doc.cell_values("NO_SUCH"), CV{});
  auto global = doc_of(":GlobalParameter A 1\n:SoilParameterList\n:Parameters, A\nX, 2\n:EndSoilParameterList\n");
  // Here the global cell's class is nullopt rather than "", and a key with a class, as in the next
  // check, leaves that cell out.
  EXPECT_EQ(global.cell_values("A"), (CV{{std::nullopt, 1.0}, {"X", 2.0}}));
  EXPECT_EQ(global.cell_values("A::X"), (CV{{"X", 2.0}}));
}

TEST(RvpDocumentEdits, RewriteOnlyTheToken) {
  auto doc = doc_of(kTemplateRvp);
  const std::string before = doc.lines()[19];
  // EditCount holds the number of cells selected, then the number rewritten.
  EXPECT_EQ(doc.set("POROSITY::TOPSOIL", 0.5), (rvp_params::EditCount{1, 1}));
  std::string expected = before;
  // The expected line is the old one with four characters replaced by three, so whatever follows
  // the token must move left by one and otherwise stay the same.
  expected.replace(expected.find("0.45"), 4, "0.5");
  EXPECT_EQ(doc.lines()[19], expected);
  EXPECT_EQ(doc.get("POROSITY::TOPSOIL"), 0.5);

  auto same = doc_of(kTemplateRvp);
  // The value differs from 0.45 by only 1e-13, which is too little to count as a change: the cell
  // is selected but its token stays.
  EXPECT_EQ(same.set("POROSITY::TOPSOIL", 0.4500000000001), (rvp_params::EditCount{1, 0}));
  EXPECT_EQ(same.text(), kTemplateRvp);
}

// A comment glued to a value ("1.5#HBV_PARA_01", which Raven reads as 1.5) leaves the value
// listed, found by name and rewritten with the comment kept.
TEST(RvpDocumentEdits, AValueWithAGluedCommentIsReadAndRewrittenWithItsComment) {
  auto doc = doc_of(
      ":GlobalParameter RAINSNOW_TEMP 1.5#HBV_PARA_01\n:VegetationParameterList\n:Parameters, TFRAIN, TFSNOW\n"
      "VEG_ALL, 0.88#a, 0.5abc\n:EndVegetationParameterList\n");
  EXPECT_EQ(doc.get("RAINSNOW_TEMP"), 1.5);
  EXPECT_EQ(doc.get("TFRAIN::VEG_ALL"), 0.88);
  // The number is read up to the first character that cannot belong to it, so "0.5abc" gives 0.5.
  // The rewrite of its neighbour below leaves the token as it was.
  EXPECT_EQ(doc.get("TFSNOW::VEG_ALL"), 0.5);
  // The new 0.7 is a character shorter than 0.88, so the text behind it on the same line moves.
  EXPECT_EQ(doc.apply_values(json::object{{"RAINSNOW_TEMP", 0.25}, {"TFRAIN", 0.7}}), 2u);
  EXPECT_EQ(doc.lines()[0], ":GlobalParameter RAINSNOW_TEMP 0.25#HBV_PARA_01");
  EXPECT_EQ(doc.lines()[3], "VEG_ALL, 0.7#a, 0.5abc");
}

TEST(RvpDocumentEdits, SetScaleShiftCounts) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using EC = rvp_params::EditCount;
  // Each case runs one edit on a fresh document, checks the count and then looks up key. HBV_BETA
  // shows how selection works: the key with a class reaches the placeholder of SUBSOIL, the bare
  // name only the number of TOPSOIL. Setting porosity to 0.4 selects two cells but rewrites one,
  // as SUBSOIL already holds 0.40. Scaling 5.0 by 1e308 exceeds the range of a double, so that
  // cell keeps its value.
  struct Case {
    const char* what;
    std::function<EC(rvp_params::RvpDocument&)> edit;
    EC count;
    const char* key;
    std::vector<rvp_params::RvpDocument::ClassValue> after;
  } cases[] = {
      {"set rewrites a placeholder of its class", [](rvp_params::RvpDocument& d) { return d.set("HBV_BETA::SUBSOIL", 3); },
       {1, 1}, "HBV_BETA", {{"TOPSOIL", 2.0}, {"SUBSOIL", 3.0}}},
      {"scale skips a placeholder", [](rvp_params::RvpDocument& d) { return d.scale("HBV_BETA::SUBSOIL", 2); }, {1, 0},
       "HBV_BETA", {{"TOPSOIL", 2.0}}},
      {"bare name selects numeric cells only", [](rvp_params::RvpDocument& d) { return d.set("HBV_BETA", 4); }, {1, 1},
       "HBV_BETA", {{"TOPSOIL", 4.0}}},
      {"set reaches every class; an equal value is not rewritten", [](rvp_params::RvpDocument& d) { return d.set("porosity", 0.4); },
       {2, 1}, "POROSITY", {{"TOPSOIL", 0.4}, {"SUBSOIL", 0.4}}},
      {"scale every class", [](rvp_params::RvpDocument& d) { return d.scale("POROSITY", 2); }, {2, 2}, "POROSITY",
       {{"TOPSOIL", 0.9}, {"SUBSOIL", 0.8}}},
      {"shift every class", [](rvp_params::RvpDocument& d) { return d.shift("SAT_WILT", -0.05); }, {2, 2}, "SAT_WILT",
       {{"TOPSOIL", 0.1}, {"SUBSOIL", 0.05}}},
      {"scale of zero rewrites nothing", [](rvp_params::RvpDocument& d) { return d.scale("HBV_MELT_FOR_CORR", 3); }, {1, 0},
       "HBV_MELT_FOR_CORR", {{"DEFAULT", 0.0}}},
      {"set NaN changes nothing", [=](rvp_params::RvpDocument& d) { return d.set("POROSITY", kNaN); }, {2, 0}, "POROSITY",
       {{"TOPSOIL", 0.45}, {"SUBSOIL", 0.40}}},
      {"set infinity changes nothing", [=](rvp_params::RvpDocument& d) { return d.set("POROSITY::TOPSOIL", kInf); }, {1, 0},
       "POROSITY", {{"TOPSOIL", 0.45}, {"SUBSOIL", 0.40}}},
      {"scale to overflow leaves the cell", [](rvp_params::RvpDocument& d) { return d.scale("MAX_PERC_RATE", 1e308); }, {1, 0},
       "MAX_PERC_RATE", {{"TOPSOIL", 5.0}}},
      {"unknown key selects nothing", [](rvp_params::RvpDocument& d) { return d.set("NO_SUCH", 1); }, {0, 0}, "POROSITY",
       {{"TOPSOIL", 0.45}, {"SUBSOIL", 0.40}}},
  };
  for (const auto& c : cases) {
    auto doc = doc_of(kTemplateRvp);
    EXPECT_EQ(c.edit(doc), c.count) << c.what;
    // Parsing the written text again shows that the edit reached the text and not just the values
    // in memory.
    auto reread = doc_of(doc.text());
    auto values = reread.cell_values(c.key);
    ASSERT_EQ(values.size(), c.after.size()) << c.what;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].first, c.after[i].first) << c.what;
      // A tolerance is needed because scaling and shifting are done in binary: 0.15 - 0.05 need
      // not equal the literal 0.1 exactly.
      EXPECT_NEAR(values[i].second, c.after[i].second, 1e-12) << c.what;
    }
  }
}

TEST(RvpDocumentEdits, SeveralCellsOnOneLineKeepTheirPlaces) {
  auto doc = doc_of(":SoilParameterList\n:Parameters, A, B, A\nX, 1, 2, 3 # c\n:EndSoilParameterList\n");
  // A twice for X: the last column is the one Raven keeps, and the one changed.
  EXPECT_EQ(doc.set("A", 12.5), (rvp_params::EditCount{1, 1}));
  EXPECT_EQ(doc.lines()[2], "X, 1, 2, 12.5 # c");
  // The earlier edit made the line longer to the right of B. B must still be found in its own
  // place, and the 12.5 and the comment must survive.
  EXPECT_EQ(doc.set("B", 7), (rvp_params::EditCount{1, 1}));
  EXPECT_EQ(doc.lines()[2], "X, 1, 7, 12.5 # c");
}

TEST(RvpDocumentEdits, BlankValueAndNeighboursStayAsWritten) {
  // The tabs, the blank value -1.2345 and the trailing zeros of 0.30000 are there to show up any
  // rewriting of more than the edited token.
  const char* text = ":SoilParameterList\n:Parameters, A, B\nX,\t-1.2345,\t0.30000\n:EndSoilParameterList\n";
  auto doc = doc_of(text);
  // Raven's blank holds no value of A: nothing of A is selected, so nothing is written.
  EXPECT_EQ(doc.set("A", -1.2345), (rvp_params::EditCount{0, 0}));
  EXPECT_EQ(doc.shift("A", 0.5), (rvp_params::EditCount{0, 0}));
  // 0.30000 and 0.3 are the same number, so the cell counts as selected but keeps its spelling
  // with the zeros.
  EXPECT_EQ(doc.set("B", 0.3), (rvp_params::EditCount{1, 0}));
  EXPECT_EQ(doc.text(), text);
  EXPECT_EQ(doc.set("B", 0.25), (rvp_params::EditCount{1, 1}));
  EXPECT_EQ(doc.lines()[2], "X,\t-1.2345,\t0.25");
  // Writing -1.2345 would give back the very token in the file, so an unchanged text alone could
  // not show that the blank was skipped. The counts of 0 above do.
  EXPECT_EQ(raven_text::format_value(-1.2345), "-1.2345");
}

TEST(RvpDocumentEdits, ApplyValuesNamesEveryMissingKeyInOneMessage) {
  auto doc = doc_of(kTemplateRvp);
  // MELT_FACTOR stands after both missing keys, so its new value below shows that the call goes
  // through the whole object before it throws. The message repeats each key as the caller spelled
  // it.
  json::object values{{"HBV_BETA", 2.5}, {"NO_SUCH", 1}, {"POROSITY", "0.3"}, {"porosity::water", 0.2},
                      {"MELT_FACTOR", 4}};
  EXPECT_EQ(bad_request_text([&] { doc.apply_values(values); }),
            "Parameter(s) not found in model.rvp: NO_SUCH, porosity::water");
  // Edits made before the refusal stay in memory; the text value was skipped.
  EXPECT_EQ(doc.get("HBV_BETA"), 2.5);
  EXPECT_EQ(doc.get("MELT_FACTOR"), 4.0);
  EXPECT_EQ(doc.get("POROSITY"), 0.45);

  auto ok = doc_of(kTemplateRvp);
  EXPECT_EQ(ok.apply_values(json::object{{"POROSITY", 0.5}, {"HBV_BETA::SUBSOIL", 1}, {"SAT_WILT::TOPSOIL", 0.15}}), 3u);

  // An empty path has no file name, so the message says "rvp" in its place.
  auto nameless = doc_of(kTemplateRvp, "");
  EXPECT_EQ(bad_request_text([&] { nameless.apply_values(json::object{{"X", 1}}); }), "Parameter(s) not found in rvp: X");
}

TEST(RvpDocumentText, LineEndingsAndFinalLine) {
  // A last line without an ending gets the one the text uses, so "a\r\nb" gains "\r\n" and "a\nb"
  // gains "\n". A lone "\r" does not end a line, and an empty text counts as one empty line.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\r\nc\n", "a\nb\r\nc\n"},  // each line keeps its own ending
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\nb", "a\nb\n"},
      {"", "\n"},
      {"a\rb\n", "a\rb\n"},
      {"\n\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_of(c.in).text(), c.out) << c.in;

  auto crlf = doc_of(":GlobalParameter A 1\r\n# x\r\n");
  crlf.set("A", 2);
  EXPECT_EQ(crlf.text(), ":GlobalParameter A 2\r\n# x\r\n");

  auto mixed = doc_of(":GlobalParameter A 1\n:GlobalParameter B 1\r\n# x\n:End\n");
  mixed.set("A", 2);
  mixed.set("B", 3);
  // The edited lines keep their own endings, while the added lines take "\n", the ending of the
  // first line and of most others here.
  mixed.append_unmapped_directives({{"C", 4}});
  EXPECT_EQ(mixed.text(), ":GlobalParameter A 2\n:GlobalParameter B 3\r\n# x\n\n"
                          "# Additional parameters from restored parameters\n:GlobalParameter C 4\n:End\n");
}

TEST(RvpDocumentText, AppendsUnmappedValuesAsGlobalParameters) {
  auto doc = doc_of("# head\n:End\n\n");
  // The block goes in before :End, after a blank line, and the empty line behind :End stays where
  // it was. The name "X," is written as given, and 0.00001 in its short form 1e-5.
  doc.append_unmapped_directives({{"LAKE_PET_CORR", 1.2}, {"X,", 0.00001}});
  EXPECT_EQ(doc.text(),
            "# head\n\n# Additional parameters from restored parameters\n:GlobalParameter LAKE_PET_CORR 1.2\n"
            ":GlobalParameter X, 1e-5\n:End\n\n");
  // The added line can be read at once, without parsing the text again.
  EXPECT_EQ(doc.get("LAKE_PET_CORR"), 1.2);

  // ":EndX" is a different command, so this text has no end line: the block goes to the bottom and
  // an :End is added after it.
  auto no_end = doc_of("# only\n:EndX\n");
  no_end.append_unmapped_directives({{"A", 1}});
  EXPECT_EQ(no_end.text(),
            "# only\n:EndX\n\n# Additional parameters from restored parameters\n:GlobalParameter A 1\n:End\n");

  // The last end line counts, even when it is indented, in lower case and followed by a comment.
  // The :End at index 0 is passed over, and the block takes indexes 2 to 4.
  auto last = doc_of(":End\n:Foo\n  :end # closing\n");
  last.append_unmapped_directives({{"A", 1}});
  EXPECT_EQ(last.lines()[2], "");
  EXPECT_EQ(last.lines()[4], ":GlobalParameter A 1");
  EXPECT_EQ(last.lines()[5], "  :end # closing");

  auto untouched = doc_of("a\n");
  // With no values there must be no heading and no added :End either.
  untouched.append_unmapped_directives({});
  EXPECT_EQ(untouched.text(), "a\n");
}
