// The frame of the data routes: the project check before the upload is read, the upload
// body limit against the default one, and paths under the prefix that name no route.
#include "support/data_routes.hpp"

namespace tolvane::testing {
namespace {

using FrameRoutes = DataRoutes;

// A form whose whole body has exactly `total` bytes: a small file and a field a text file
// does not read (the sheet name) as padding, since the form refuses fields it does not know.
std::string form_of_size(std::size_t total) {
  std::string csv = daily_flow_csv(5);
  std::string empty = form_body({file_part("flow.csv", csv), text_part("sheet_name", "")});
  return form_body({file_part("flow.csv", csv), text_part("sheet_name", std::string(total - empty.size(), 'p'))});
}

TEST_F(FrameRoutes, AMissingProjectIsRefusedBeforeTheBodyIsRead) {
  const std::string missing = url("/import", "no-such-project");
  expect_detail(server_.request("POST", missing, "garbage without any boundary line", kFormType), 404,
                "Project not found");
  expect_detail(announced_upload(server_, missing, kUploadBodyLimit + 1), 404, "Project not found");
  for (std::string bad : {"%2E%2E", "%2E", "a%2Fb", "a%5Cb"})
    expect_detail(upload("/parse-preview", {file_part("f.csv", daily_flow_csv(3))}, bad), 404, "Project not found");
}

TEST_F(FrameRoutes, UploadsHaveTheirOwnBodyLimit) {
  auto at_limit = server_.request("POST", url("/parse-preview"), form_of_size(kUploadBodyLimit), kFormType);
  EXPECT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 300);
  EXPECT_EQ(at_limit.json().at("row_count").to_number<int>(), 5);

  auto over = announced_upload(server_, url("/parse-preview"), kUploadBodyLimit + 1);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"detail":"Upload exceeds 20 MB."})");

  // The file part has a limit of its own inside the body's.
  expect_detail(upload("/import", {file_part("big.csv", std::string(kFilePartLimit + 1, 'x'))}), 413,
                "File exceeds 20 MB.");
}

TEST_F(FrameRoutes, JsonRoutesKeepTheDefaultLimit) {
  const std::string big = R"({"data_file":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  for (std::string_view route : {"/quality-check", "/attach-to-model", "/merge-forcing"}) {
    auto r = post(route, big);
    EXPECT_EQ(r.status, 413) << route;
    EXPECT_EQ(r.body.find("detail"), std::string::npos) << route << ": " << r.body;
  }
}

TEST_F(FrameRoutes, UnknownPathsUnderThePrefixFallToTheJsonNotFound) {
  for (std::string_view route : {"/nothing", "/quality", "/import/extra"}) {
    auto r = get(route);
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_NE(detail_of(r).find("No API route for"), std::string::npos) << r.body;
  }
}

TEST_F(FrameRoutes, EveryRouteAnswersNotFoundForAMissingProject) {
  for (std::string_view route : {"/catalog", "/files", "/period-alignment", "/raven-readiness", "/provenance",
                                 "/preview?file_name=a.csv",
                                 "/timeseries?file_name=a.csv", "/quality/metrics?file_name=a.csv"})
    expect_detail(get(route, "ghost"), 404, "Project not found");
  expect_detail(post("/quality-check", R"({"data_file":"a.csv"})", "ghost"), 404, "Project not found");
  expect_detail(post("/attach-to-model", R"({"source_file":"a.csv"})", "ghost"), 404, "Project not found");
  expect_detail(post("/merge-forcing", R"({"precip_file":"a.csv"})", "ghost"), 404, "Project not found");
  for (std::string_view route : {"/import", "/parse-preview", "/detect-source", "/normalize-preview", "/prepare-raven-input"})
    expect_detail(upload(route, {file_part("f.csv", daily_flow_csv(3))}, "ghost"), 404, "Project not found");
}

}  // namespace
}  // namespace tolvane::testing
