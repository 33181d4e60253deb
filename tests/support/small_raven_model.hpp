#pragma once
// A small hand-made Raven model for the scenario tests: five days from 2000-01-30, two
// subbasins, one gauge with monthly normals and forcing redirected into a subfolder, and an
// observation file. Its CRLF twin has the same text with every line ending "\r\n".
#include "support/project_fixture.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

struct ModelFile {
  std::string name;
  std::string text;
};

inline const std::vector<ModelFile>& small_model_files() {
  static const std::vector<ModelFile> files = {
      {"model.rvi",
       "# Small model for scenario tests\n"
       ":StartDate 2000-01-30 00:00:00\n"
       ":Duration 5\n"
       ":TimeStep 1.0\n"
       ":Method ORDERED_SERIES\n"},
      {"model.rvh",
       ":SubBasins\n"
       "  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
       "  :Units none none none km none\n"
       "  1, upper, 2, NONE, _AUTO, 0\n"
       "  2, lower, -1, NONE, _AUTO, 1\n"
       ":EndSubBasins\n"},
      {"model.rvt",
       ":Gauge Home\n"
       "  :Latitude 45.0\n"
       "  :Elevation 300\n"
       "  :MonthlyAveTemperature -10.0, -8.0, -2.0, 4.0, 10.0, 15.0, 18.0, 17.0, 12.0, 6.0, -1.0, -7.0\n"
       "  :MonthlyAveEvaporation 0.1 0.2 0.5 1.0 2.0 3.0 3.0 2.5 1.5 0.5 0.2 0.1  # mm/d\n"
       "  :RedirectToFile forcing/home.rvt\n"
       ":EndGauge\n"
       ":RedirectToFile observed.rvt\n"},
      {"forcing/home.rvt",
       "# Daily forcing of the home gauge\n"
       ":MultiData\n"
       "  2000/01/30 0:00:00 1.0 5\n"
       "  :Parameters TEMP_MAX TEMP_MIN PRECIP\n"
       "  :Units C C mm/d\n"
       "  1.5  -3.0  0.0\n"
       "  2.0  -1.2345  4.0   # blank minimum\n"
       "  -1.0 -6.5  1.2345\n"
       "  0.5  -4.0  -1.2345\n"
       "  3.0, -2.0, 10  # last day\n"
       ":EndMultiData\n"
       ":Data RAINFALL mm/d\n"
       "  2000-01-30 00:00:00 1.0 5\n"
       "  0.2 0.3\n"
       "  0.4 0.5 0.6\n"
       ":EndData\n"
       ":Data PET mm/d\n"
       "  2000-01-30 00:00:00 1.0 2\n"
       "  1.0\n"
       "  2.0\n"
       ":EndData\n"},
      {"observed.rvt",
       ":ObservationData PRECIP 2 mm/d\n"
       "2000-01-30 00:00:00 1.0 5\n"
       "1.0\n2.0\n3.0\n4.0\n5.0\n"
       ":EndObservationData\n"},
  };
  return files;
}

// The text with every "\n" turned into "\r\n".
inline std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes the model into `dir`, with CRLF line endings when asked.
inline void write_small_model(const std::filesystem::path& dir, bool with_crlf) {
  for (const auto& f : small_model_files()) write_file(dir / f.name, with_crlf ? crlf(f.text) : f.text);
}

}  // namespace tolvane::testing
