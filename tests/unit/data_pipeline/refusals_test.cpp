/*
 * Feeds small in-memory uploads that cannot be imported to detect_profile and normalize, and
 * checks the exact sentence each one is refused with. One table holds a label, a call and the
 * expected message per case; the loop at the end runs the call through error_of and compares the
 * texts. The small helpers only build options or drop a result, so that a case fits in a lambda
 * without arguments. The cases share no state, so their order does not matter.
 */
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "import_samples.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane::data_pipeline {
namespace {

// Sets source_kind alone; the other options keep their defaults, so a refusal comes from the kind,
// the bytes or what the case itself adds.
ImportOptions kind(std::string source_kind) {
  ImportOptions o;
  o.source_kind = std::move(source_kind);
  return o;
}

// One entry is enough: the cases that use it vary the Raven name on the right, which is refused
// when it is empty or holds a blank or a line break.
ImportOptions mapped(std::string header, std::string variable) {
  ImportOptions o = kind("eccc_station");
  o.column_map[std::move(header)] = std::move(variable);
  return o;
}

// Drops the result, since only the refusal matters here.
void normalizing(std::string bytes, std::string name, ImportOptions options = {}) { normalize(bytes, name, options); }

TEST(Refusals, SayWhatIsWrongWithTheUpload) {
  const std::string kNoEccc = "No recognizable ECCC forcing columns found (expected Total Precip, Max Temp, Min Temp).";
  // Ends with the label alone: the case that uses it appends the upload's own headers, ID, Date,
  // Reading.
  const std::string kNoFlow = "No flow or level column found (looked for flow, discharge, level, stage, value). Columns: ";
  struct {
    std::string name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"detection returns the reader's error", [] { detect_profile("", "empty.csv", {}); }, "The file has no header row."},
      {"normalize returns the reader's error", [] { normalizing("", "empty.csv"); }, "The file has no header row."},
      // A Raven name is not read for detection; the read comes before the kind is checked.
      {"read failure before an unknown kind", [] { normalizing("", "x.rvt", kind("mystery")); },
       "The file has no header row."},
      {"unknown kind", [] { normalizing("timestamp,value\n2021-03-01,1\n", "x.csv", kind("ECCC_station")); },
       "Unknown source kind ECCC_station"},
      {"no time-stamp column", [] { normalizing("a,b\n1,2\n", "x.csv"); },
       "No timestamp column found (looked for \"timestamp\"). Columns: a, b"},
      {"no value column", [] {
         // The value column is asked for by name here. The file's one header is Date, so flow
         // cannot be found and the message lists what is there.
         ImportOptions o = kind("generic_csv");
         o.value_col = "flow";
         normalizing("Date\n2021-03-01\n", "x.csv", o);
       },
       "Value column \"flow\" not found. Columns: Date"},
      {"no readable date", [] { normalizing("Date,v\nnope,1\n", "x.csv", kind("generic_csv")); },
       "No rows with a readable date in column \"Date\"."},
      {"station export without a time-stamp column", [] { normalizing("Max Temp,Min Temp\n1,2\n", "x.csv", kind("eccc_station")); },
       "No timestamp column found (looked for \"date\"). Columns: Max Temp, Min Temp"},
      {"station export without a known column", [] { normalizing("Date,Precipitation\n2021-03-01,1\n", "x.csv", kind("eccc_station")); },
       kNoEccc},
      {"station export whose column is empty", [] { normalizing("Date,Total Precip (mm)\n2021-03-01,\n2021-03-02,M\n", "eccc.csv"); },
       kNoEccc},
      {"column map value with a blank",
       [] { normalizing("Date,Rain (mm)\n2021-03-01,1\n", "x.csv", mapped("Rain (mm)", "RAIN FALL")); },
       "Column map value \"RAIN FALL\" is not a Raven variable name."},
      {"column map value with a line break",
       [] { normalizing("Date,Rain (mm)\n2021-03-01,1\n", "x.csv", mapped("rain_mm", "RAINFALL\n:EndMultiData")); },
       "Column map value \"RAINFALL\\n:EndMultiData\" is not a Raven variable name."},
      {"empty column map value", [] { normalizing("Date,Rain (mm)\n2021-03-01,1\n", "x.csv", mapped("Rain (mm)", "")); },
       "Column map value \"\" is not a Raven variable name."},
      {"hydrometric export without a time-stamp column", [] { normalizing("Flow,Level\n1,2\n", "x.csv"); },
       "No timestamp column found (looked for \"timestamp\"). Columns: Flow, Level"},
      {"flow and level rows in one file",
       [] {
         // The last row's parameter is a single blank, which does not count as a parameter: the
         // message names Flow and Level only.
         normalizing("STATION_NUMBER,Date,Parameter,Value\n05BB001,2021-03-01,Flow,1\n05BB001,2021-03-01,Level,2\n"
                     "05BB001,2021-03-02,Flow,1\n05BB001,2021-03-02, ,1\n",
                     "x.csv");
       },
       "This file holds rows of several parameters (Flow, Level) in its Parameter column. Import flow and level from "
       "separate files."},
      {"flow and level codes in one file",
       [] { normalizing("ID,PARAM,Date,Value\n05BB001,1,2021-03-01,1\n05BB001,2,2021-03-01,2\n", "HYDAT_05BB001.csv"); },
       "This file holds rows of several parameters (1, 2) in its PARAM column. Import flow and level from separate "
       "files."},
      {"no flow column, and the fallback holds station numbers",
       [] { normalizing("ID,Date,Reading\n05BB001,2021-03-01,1.2\n", "HYDAT_05BB001.csv"); },
       kNoFlow + "ID, Date, Reading"},
  };
  // EXPECT, not ASSERT, so that one wrong message does not hide the cases after it; the name tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.name;
}

}  // namespace
}  // namespace tolvane::data_pipeline
