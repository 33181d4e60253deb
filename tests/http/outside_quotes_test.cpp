// A model that redirects, through a link inside its folder, to a file that lies elsewhere:
// the real Raven quotes the lines it cannot read (and the commands it ignores), and none of
// those lines of the other file reaches an answer, a log, a report or a file preview of the
// program.
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"

#include "core/json.hpp"
#include "services/project_store/project_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

constexpr std::string_view kSecret = "SECRETWORD-7f3a";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::app) << text; }

struct Layout {
  const char* what;
  const char* redirected_from;  // the extension of the main file that names the link
  const char* link;             // in the model folder
  const char* target;           // where it leads, from the test's folder
  bool far;                     // neither in nor beside the model folder: the checks warn
  bool command = false;         // the secret line starts as a command, which Raven ignores, quoting it
};

class OutsideQuotes : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    const Layout& layout = GetParam();
    model_ = tmp_.path() / "basin" / "model";
    fs::create_directories(model_.parent_path());
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", model_, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(model_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    const fs::path secret = tmp_.path() / layout.target;
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << (layout.command ? ":" : "") << kSecret << " the rest of a private line\nanother private line\n";
    fs::create_symlink(secret, model_ / layout.link);
    append(model_ / (std::string("raven-hbv-salmon.") + layout.redirected_from),
           std::string("\r\n:RedirectToFile ") + layout.link + "\r\n");

    auto r = server_.post_json("/api/projects/open-folder", json::write_compact(object{{"path", model_.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = str(r.json(), "id");
  }

  void expect_hidden(const std::string& road, const HttpResponse& r) const {
    EXPECT_LT(r.status, 500) << road << ": " << r.body;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << road << ": " << r.body;
  }

  TempDir tmp_;  // first: the server's tasks end before the folders go
  TestServer server_;
  fs::path model_;
  std::string project_;
};

TEST_P(OutsideQuotes, NoRoadShowsTheLinesOfTheOtherFile) {
  const std::string raven = *real_raven().path;
  expect_hidden("validate", server_.post_json("/api/diagnostics/validate", R"({"project_id":")" + project_ + "\"}"));
  expect_hidden("unforced start", server_.post_json("/api/execution", start_body(project_, raven)));

  auto started = server_.post_json("/api/execution", start_body(project_, raven, ",\"force\":true"));
  ASSERT_EQ(started.status, 200) << started.body;
  expect_hidden("start", started);
  const auto view = started.json().as_object();
  const std::string warnings = view.contains("preflight_warnings") ? json::write_compact(view.at("preflight_warnings")) : "";
  if (GetParam().far) {
    EXPECT_NE(warnings.find(std::string(GetParam().link) + " lies outside the model folder"), std::string::npos)
        << started.body;
  }
  const std::string id = id_of(view);
  const auto done = wait_run_end(server_, id);
  EXPECT_EQ(done.at("status"), "failed") << json::write_compact(done);
  // Raven itself quoted the other file: what the program shows of it is what is tested. The
  // failed run's output is kept beside the results, as the partial run.
  const fs::path output = server_.state().projects->workspace(project_) / "output" / "partial-run";
  ASSERT_NE(read_all(output / "Raven_errors.txt").find(kSecret), std::string::npos) << read_all(output / "Raven_errors.txt");

  expect_hidden("run view", server_.get("/api/execution/" + id));
  expect_hidden("project runs", server_.get("/api/execution/project/" + project_));
  expect_hidden("logs", server_.get("/api/execution/" + id + "/logs"));
  expect_hidden("health check", server_.get("/api/diagnostics/health-check/" + project_));
  expect_hidden("diagnostics", server_.get("/api/diagnostics/" + project_));
  expect_hidden("diagnose", server_.post_json("/api/diagnostics/diagnose", R"({"project_id":")" + project_ + "\"}"));
  expect_hidden("report", server_.post_json("/api/reporting/preview", R"({"project_id":")" + project_ + "\"}"));
  expect_hidden("output check", server_.get("/api/results/" + project_ + "/integrity"));
  // The failed run's files are no results to preview.
  EXPECT_EQ(server_.get("/api/results/" + project_ + "/files/Raven_errors.txt").status, 404);
}

INSTANTIATE_TEST_SUITE_P(
    Links, OutsideQuotes,
    ::testing::Values(Layout{"rvt_to_a_secret", "rvt", "link.rvt", "elsewhere/secret.txt", true},
                      Layout{"rvt_to_a_sibling_folder", "rvt", "shared.rvt", "basin/other/data.rvt", false},
                      Layout{"rvh_to_a_secret", "rvh", "link.rvh", "elsewhere/secret.txt", true},
                      Layout{"rvp_to_a_secret", "rvp", "link.rvp", "elsewhere/secret.txt", true},
                      Layout{"rvt_to_a_secret_command", "rvt", "link.rvt", "elsewhere/secret.txt", true, true},
                      Layout{"rvp_to_a_secret_command", "rvp", "link.rvp", "elsewhere/secret.txt", true, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tolvane::testing
