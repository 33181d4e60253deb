// File and source names on every data route: a name the file system would cut short,
// could not hold, or that could not travel back in a JSON answer is refused with 400
// before anything is read or written.
#include "support/data_routes.hpp"

#include <map>

namespace tolvane::testing {
namespace {

using NameChecks = DataRoutes;

// Every file under the workspace with its content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = read_text(entry.path());
  return files;
}

// What each kind of bad name must be answered with (the start of its sentence).
struct BadName {
  std::string label;
  std::string name;       // as sent in a multipart header
  std::string json_name;  // the same name as a JSON string's content
  std::string detail;
};

std::vector<BadName> bad_names() {
  return {
      {"NUL", std::string("obs.csv\0.txt", 12), "obs.csv\\u0000.txt", "Paths and file names cannot contain a NUL"},
      {"control", "obs\x01.csv", "obs\\u0001.csv", "File names cannot contain control characters (byte 0x01 at position 4"},
      {"line break", "obs\n.csv", "obs\\n.csv", "File names cannot contain control characters (byte 0x0A"},
      {"too long", std::string(5000, 'a') + ".csv", std::string(5000, 'a') + ".csv",
       "The file name is 5004 bytes long; file names can be at most 255 bytes."},
  };
}

bool starts_with(const HttpResponse& r, std::string_view detail) { return detail_of(r).rfind(detail, 0) == 0; }

TEST_F(NameChecks, ANulInAnUploadNameOverwritesNothing) {
  store_data_file("obs.csv", "date,flow\n2020-01-01,7\n");
  const auto before = snapshot(workspace_);
  auto r = upload("/import", {file_part(std::string("obs.csv\0.txt", 12), daily_flow_csv(3)),
                              text_part("timestamp_col", "date"), text_part("value_col", "flow")});
  expect_detail(r, 400, "Paths and file names cannot contain a NUL character (%00). Remove it and try again.");
  EXPECT_EQ(snapshot(workspace_), before);
}

TEST_F(NameChecks, EveryUploadRouteRefusesBadNamesBeforeWriting) {
  auto names = bad_names();
  names.push_back({"not UTF-8", "\xFF\xFEobs.csv", "", "The file name is not UTF-8 text. Rename the file and try again."});
  const auto before = snapshot(workspace_);
  for (std::string_view route : {"/import", "/parse-preview", "/detect-source", "/normalize-preview", "/prepare-raven-input"})
    for (const auto& bad : names) {
      // A line break cannot stand in a part's header line: browsers send it escaped.
      if (bad.label == "line break") continue;
      auto r = upload(route, {file_part(bad.name, daily_flow_csv(3)), text_part("timestamp_col", "date"),
                              text_part("value_col", "flow")});
      EXPECT_EQ(r.status, 400) << route << " " << bad.label << ": " << r.body.substr(0, 200);
      EXPECT_TRUE(starts_with(r, bad.detail)) << route << " " << bad.label << ": " << detail_of(r);
    }
  EXPECT_EQ(snapshot(workspace_), before);
  // A long name that fits is taken.
  auto fits = upload("/import", {file_part(std::string(200, 'b') + ".csv", daily_flow_csv(3)),
                                 text_part("timestamp_col", "date"), text_part("value_col", "flow")});
  EXPECT_EQ(fits.status, 200) << fits.body.substr(0, 300);
}

TEST_F(NameChecks, SourceAndTargetNamesOfTheActionsAndQueries) {
  store_data_file("rain.csv", daily_flow_csv(5));
  const auto before = snapshot(workspace_);
  for (const auto& bad : bad_names()) {
    const std::string n = "\"" + bad.json_name + "\"";
    const std::pair<std::string, std::string> posts[] = {
        {"/quality-check", R"({"data_file":)" + n + "}"},
        {"/attach-to-model", R"({"source_file":)" + n + "}"},
        {"/attach-to-model", R"({"source_file":"rain.csv","target_name":)" + n + "}"},
        {"/merge-forcing", R"({"precip_file":)" + n + "}"},
        {"/merge-forcing", R"({"precip_file":"rain.csv","temp_min_file":)" + n + "}"},
        {"/merge-forcing", R"({"precip_file":"rain.csv","target_name":)" + n + "}"},
    };
    for (const auto& [route, body] : posts) {
      auto r = post(route, body);
      EXPECT_EQ(r.status, 400) << route << " " << bad.label << ": " << r.body.substr(0, 200);
      EXPECT_TRUE(starts_with(r, bad.detail)) << route << " " << bad.label << ": " << detail_of(r);
    }
  }
  EXPECT_EQ(snapshot(workspace_), before);
  for (std::string_view query : {"/preview?file_name=rain%01.csv", "/timeseries?file_name=rain%0A.csv",
                                 "/quality/metrics?file_name=rain%1F.csv"}) {
    auto r = get(query);
    EXPECT_EQ(r.status, 400) << query << ": " << r.body.substr(0, 200);
    EXPECT_TRUE(starts_with(r, "File names cannot contain control characters")) << query << ": " << detail_of(r);
  }
}

}  // namespace
}  // namespace tolvane::testing
