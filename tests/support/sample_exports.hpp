#pragma once
// Small data files in the shapes real exports have, shared by the reading and import tests.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

// The header names of the daily climate export, in its order, the degree sign in UTF-8.
inline const std::vector<std::string> kClimateDailyColumns = {
    "Longitude (x)", "Latitude (y)", "Station Name", "Climate ID", "Date/Time", "Year", "Month", "Day",
    "Data Quality", "Max Temp (\xC2\xB0""C)", "Max Temp Flag", "Min Temp (\xC2\xB0""C)", "Min Temp Flag",
    "Mean Temp (\xC2\xB0""C)", "Mean Temp Flag", "Heat Deg Days (\xC2\xB0""C)", "Heat Deg Days Flag",
    "Cool Deg Days (\xC2\xB0""C)", "Cool Deg Days Flag", "Total Rain (mm)", "Total Rain Flag", "Total Snow (cm)",
    "Total Snow Flag", "Total Precip (mm)", "Total Precip Flag", "Snow on Grnd (cm)", "Snow on Grnd Flag",
    "Dir of Max Gust (10s deg)", "Dir of Max Gust Flag", "Spd of Max Gust (km/h)", "Spd of Max Gust Flag"};

// A Canadian climate daily export of three days: every cell quoted, flags beside the
// values ("M" with an empty value for missing, "E" estimated, "T" trace). `degree` is the
// degree sign as the file writes it ("\xC2\xB0" in UTF-8, "\xB0" in Latin-1, "" for "(C)").
inline std::string climate_daily(std::string_view degree) {
  std::string d(degree);
  std::string text =
      "\"Longitude (x)\",\"Latitude (y)\",\"Station Name\",\"Climate ID\",\"Date/Time\",\"Year\",\"Month\",\"Day\","
      "\"Data Quality\",\"Max Temp (" + d + "C)\",\"Max Temp Flag\",\"Min Temp (" + d + "C)\",\"Min Temp Flag\","
      "\"Mean Temp (" + d + "C)\",\"Mean Temp Flag\",\"Heat Deg Days (" + d + "C)\",\"Heat Deg Days Flag\","
      "\"Cool Deg Days (" + d + "C)\",\"Cool Deg Days Flag\",\"Total Rain (mm)\",\"Total Rain Flag\","
      "\"Total Snow (cm)\",\"Total Snow Flag\",\"Total Precip (mm)\",\"Total Precip Flag\",\"Snow on Grnd (cm)\","
      "\"Snow on Grnd Flag\",\"Dir of Max Gust (10s deg)\",\"Dir of Max Gust Flag\",\"Spd of Max Gust (km/h)\","
      "\"Spd of Max Gust Flag\"\n";
  text +=
      "\"-75.72\",\"45.38\",\"OTTAWA CDA\",\"6105976\",\"2021-03-01\",\"2021\",\"03\",\"01\",\"\",\"2.5\",\"\",\"-6.0\","
      "\"\",\"-1.8\",\"\",\"19.8\",\"\",\"0.0\",\"\",\"0.0\",\"\",\"0.0\",\"\",\"0.0\",\"\",\"31\",\"\",\"27\",\"\",\"48\","
      "\"\"\n";
  text +=
      "\"-75.72\",\"45.38\",\"OTTAWA CDA\",\"6105976\",\"2021-03-02\",\"2021\",\"03\",\"02\",\"\",\"\",\"M\",\"-9.5\","
      "\"E\",\"\",\"M\",\"\",\"M\",\"\",\"M\",\"\",\"M\",\"0.2\",\"T\",\"0.2\",\"T\",\"30\",\"\",\"\",\"\",\"<31\",\"\"\n";
  text +=
      "\"-75.72\",\"45.38\",\"OTTAWA CDA\",\"6105976\",\"2021-03-03\",\"2021\",\"03\",\"03\",\"\",\"4.1\",\"E\",\"-2.0\","
      "\"\",\"1.1\",\"\",\"16.9\",\"\",\"0.0\",\"\",\"3.4\",\"\",\"0.0\",\"\",\"3.4\",\"\",\"28\",\"\",\"\",\"M\",\"\",\"M\"\n";
  return text;
}

// A hydrometric daily flow file as the national archive's web export writes it.
inline constexpr std::string_view kHydrometricDaily =
    "STATION_NUMBER,Date,Parameter,Value,Symbol\n05BB001,2021-03-01,Flow,12.5,\n05BB001,2021-03-02,Flow,12.9,\n"
    "05BB001,2021-03-03,Flow,13.1,B\n";

}  // namespace tolvane::testing
