// The versions of model files against the real server: the read names the version its text
// was read at, a save carries it back, and a save from a version the file no longer has is
// refused with nothing written, so that two editors of one file never lose an edit.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "support/json_fields.hpp"
#include "support/relay_env.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

std::string body_of(std::string_view content, std::optional<std::string> version = std::nullopt) {
  boost::json::object o{{"content", content}};
  if (version) o["version"] = *version;
  return json::write_compact(o);
}

class ModelFileVersions : public ::testing::Test {
 protected:
  std::shared_ptr<RelayEnv> files_ = std::make_shared<RelayEnv>();
  TestServer server_{relaying(files_)};
  std::string id_;
  fs::path model_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Versions","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = str(r.json(), "id");
    model_ = fs::path(str(r.json(), "workspace_path")) / "input";
    files::atomic_write(model_ / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");
  }

  std::string url(const std::string& name = "model.rvp") const { return "/api/models/" + id_ + "/files/" + name; }
  // The version the file is read at, checked to be the same in the header and the body.
  std::string read_version(const std::string& name = "model.rvp") const {
    auto r = server_.get(url(name));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    const std::string version = str(r.json(), "version");
    EXPECT_EQ(r.header("ETag"), "\"" + version + "\"");
    return version;
  }
};

TEST_F(ModelFileVersions, TheSecondSaveFromOneVersionIsRefusedAndTheFileHoldsTheFirst) {
  const std::string original = read_version();
  ASSERT_EQ(original.size(), 16u) << original;

  // Two tabs opened the same text; the first saves.
  auto first = server_.post_json(url(), body_of(":GlobalParameter RAINSNOW_TEMP 1.0\n", original));
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string saved = str(first.json(), "version");
  EXPECT_NE(saved, original);
  EXPECT_EQ(first.header("ETag"), "\"" + saved + "\"");
  EXPECT_EQ(read_version(), saved);

  // The second, from the text it read before the first save, is refused.
  auto second = server_.post_json(url(), body_of(":GlobalParameter RAINSNOW_TEMP 2.0\n", original));
  EXPECT_EQ(second.status, 409) << second.body;
  const auto answer = second.json();
  const auto& detail = answer.at("detail");
  EXPECT_EQ(str(detail, "code"), "version_conflict");
  EXPECT_EQ(str(detail, "filename"), "model.rvp");
  EXPECT_EQ(str(detail, "current_version"), saved);
  EXPECT_EQ(str(detail, "message"),
            "model.rvp was changed elsewhere since it was opened; nothing was saved. Reload it to see the other "
            "changes, or save again to overwrite them.");
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), ":GlobalParameter RAINSNOW_TEMP 1.0\n");

  // Overwriting is a save from the version the refusal named.
  auto overwrite = server_.post_json(url(), body_of(":GlobalParameter RAINSNOW_TEMP 2.0\n", saved));
  EXPECT_EQ(overwrite.status, 200) << overwrite.body;
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), ":GlobalParameter RAINSNOW_TEMP 2.0\n");
}

TEST_F(ModelFileVersions, IfMatchCarriesTheVersionAsWell) {
  const std::string original = read_version();
  struct Case {
    std::string if_match;
    int status;
  };
  // A stale tag, then the current one (strong, weak, in a list), then any file.
  const std::vector<Case> cases{
      {"\"stale\"", 409}, {"\"" + original + "\"", 200}, {"W/\"stale\"", 409}, {"*", 200}, {"", 400},
  };
  std::string current = original;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.if_match);
    const std::string before = files::read_file(model_ / "model.rvp");
    const std::string text = ":GlobalParameter RAINSNOW_TEMP " + std::to_string(n) + "\n";
    // A stale body version does not count beside the header.
    auto r = server_.request("POST", url(), body_of(text, "stale-body"), "application/json", {{"If-Match", c.if_match}});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(files::read_file(model_ / "model.rvp"), c.status == 200 ? text : before);
    if (r.status == 200) current = str(r.json(), "version");
  }
  // A list of tags: any one of them counts.
  auto listed = server_.request("POST", url(), body_of("listed\n"), "application/json",
                                {{"If-Match", "\"" + current + "\", \"other\""}});
  EXPECT_EQ(listed.status, 200) << listed.body;

  // Tags compare strongly: a weak one never matches, whatever it names.
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> header;
    int status;
  } lists[] = {
      {"the current tag second", [](const std::string& v) { return "\"other\", \"" + v + "\""; }, 200},
      {"empty elements around it", [](const std::string& v) { return " , \"" + v + "\" ,"; }, 200},
      {"a tag holding a comma, then the current", [](const std::string& v) { return "\"a,b\",\"" + v + "\""; }, 200},
      {"the current tag, weak", [](const std::string& v) { return "W/\"" + v + "\""; }, 409},
      {"the current tag, weak, beside a stale one", [](const std::string& v) { return "\"stale\", W/\"" + v + "\""; },
       409},
      {"the current tag without quotes", [](const std::string& v) { return v; }, 400},
      {"commas alone", [](const std::string&) { return std::string(" , ,"); }, 400},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.what);
    const std::string before = files::read_file(model_ / "model.rvp");
    const std::string text = std::string(c.what) + "\n";
    const Headers if_match{{"If-Match", c.header(read_version())}};
    auto r = server_.request("POST", url(), body_of(text), "application/json", if_match);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(files::read_file(model_ / "model.rvp"), c.status == 200 ? text : before);
  }

  // A file changed on disk by another program is a changed file too.
  const std::string version = read_version();
  files::atomic_write(model_ / "model.rvp", "by another program\n");
  auto outside = server_.post_json(url(), body_of("mine\n", version));
  EXPECT_EQ(outside.status, 409) << outside.body;
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), "by another program\n");

  // A file removed since it was read is not written anew without a word.
  const std::string removed = read_version();
  fs::remove(model_ / "model.rvp");
  auto gone = server_.post_json(url(), body_of("mine\n", removed));
  EXPECT_EQ(gone.status, 409) << gone.body;
  EXPECT_EQ(str(gone.json().at("detail"), "message"),
            "model.rvp was removed elsewhere since it was opened; nothing was saved. Save again to write it anew.");
  EXPECT_FALSE(fs::exists(model_ / "model.rvp"));
  // A save without a version writes whatever is there: a new file.
  EXPECT_EQ(server_.post_json(url(), body_of("new\n")).status, 200);
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), "new\n");
}

// An upload over a file and a deletion name the version they replace as a save does: one
// from a stale tab is refused and the file stays as the other tab saved it.
TEST_F(ModelFileVersions, UploadsAndDeletionsHonourIfMatch) {
  const auto upload = [&](const std::string& if_match, const std::string& bytes) {
    const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"model.rvp\"\r\n\r\n" +
                             bytes + "\r\n--XyZ--\r\n";
    return server_.request("POST", "/api/models/" + id_ + "/upload", form, "multipart/form-data; boundary=XyZ",
                           {{"If-Match", if_match}});
  };
  const std::string opened = read_version();
  // Another tab saves meanwhile.
  ASSERT_EQ(server_.post_json(url(), body_of("saved by the other tab\n", opened)).status, 200);
  const std::string saved = read_version();

  auto stale = upload("\"" + opened + "\"", "uploaded\n");
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(str(stale.json().at("detail"), "code"), "version_conflict");
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), "saved by the other tab\n");
  EXPECT_EQ(upload("W/\"" + saved + "\"", "uploaded\n").status, 409);
  auto current = upload("\"" + saved + "\"", "uploaded\n");
  EXPECT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), "uploaded\n");

  auto stale_delete = server_.del(url(), {{"If-Match", "\"" + saved + "\""}});
  EXPECT_EQ(stale_delete.status, 409) << stale_delete.body;
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), "uploaded\n");
  EXPECT_EQ(server_.del(url(), {{"If-Match", "\"" + read_version() + "\""}}).status, 204);
  EXPECT_FALSE(fs::exists(model_ / "model.rvp"));
}

// The editor's save goes through the file environment: a failing write there fails the
// save and leaves the file as it was.
TEST_F(ModelFileVersions, TheSaveGoesThroughTheFileEnvironment) {
  struct FailingModelWrites : files::Env {
    std::atomic<int> seen{0};
    void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
      if (target.filename() == "model.rvp") {
        ++seen;
        throw AppError::io(std::make_error_code(std::errc::io_error));
      }
      files::Env::write(target, bytes, flush, mode);
    }
  };
  const auto env = std::make_shared<FailingModelWrites>();
  const auto version = read_version();
  HttpResponse r;
  {
    Relaying failing(*files_, env);
    r = server_.post_json(url(), body_of("never\n", version));
  }
  EXPECT_GE(r.status, 500) << r.body;
  EXPECT_EQ(env->seen.load(), 1);
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), ":GlobalParameter RAINSNOW_TEMP 0.5\n");
}

}  // namespace
}  // namespace tolvane::testing
