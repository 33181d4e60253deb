// A model folder as an archive may bring it, with links to files outside it (scratch files
// here stand for a private key, an authorized_keys and the system's passwd): the editor's
// list and answers say where they lead, no save or upload writes through them, and no
// read of the data views or error text quotes them unless the user opens one.
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "support/data_routes.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
constexpr std::string_view kAuthorizedKeys = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI owner@host\n";
constexpr std::string_view kPasswd = "root:x:0:0:root:/root:/bin/bash\ndate,value\n2020-01-01,root:x:0:0\n";

class ModelFileLinks : public ::testing::Test {
 protected:
  TestServer server_;
  TempDir outside_;
  std::string id_;
  fs::path model_;
  // Each link of the model folder and the file it leads to.
  std::map<std::string, fs::path> links_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Linked","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = str(r.json(), "id");
    model_ = fs::path(str(r.json(), "workspace_path")) / "input";
    fs::create_directories(model_);
    const fs::path secrets = fs::canonical(outside_.path());
    files::atomic_write(secrets / "id_rsa", kKey);
    files::atomic_write(secrets / "authorized_keys", kAuthorizedKeys);
    files::atomic_write(secrets / "passwd", kPasswd);
    files::atomic_write(model_ / "model.rvh", ":SubBasins\n:EndSubBasins\n");
    links_ = {{"key.rvp", secrets / "id_rsa"},
              {"authkeys.rvh", secrets / "authorized_keys"},
              {"passwd.rvt", secrets / "passwd"}};
    for (const auto& [name, target] : links_) fs::create_symlink(target, model_ / name);
    // A relative link that climbs out, and one whose target is not there yet.
    fs::create_symlink(fs::relative(secrets / "passwd", model_), model_ / "climbing.rvt");
    links_["climbing.rvt"] = secrets / "passwd";
    fs::create_symlink(secrets / "later.rvt", model_ / "later.rvt");
    // A link to another file of the model folder stays the folder's own.
    fs::create_symlink("model.rvh", model_ / "inner.rvh");
  }

  std::string files_url(const std::string& name = "") const {
    return "/api/models/" + id_ + "/files" + (name.empty() ? "" : "/" + name);
  }
  void expect_outside_untouched() const {
    EXPECT_EQ(files::read_file(outside_.path() / "id_rsa"), kKey);
    EXPECT_EQ(files::read_file(outside_.path() / "authorized_keys"), kAuthorizedKeys);
    EXPECT_EQ(files::read_file(outside_.path() / "passwd"), kPasswd);
    EXPECT_FALSE(fs::exists(outside_.path() / "later.rvt"));
  }
  // No answer quotes a line of the files outside.
  static void expect_nothing_quoted(const HttpResponse& r) {
    for (std::string_view secret : {"PRIVATE KEY", "b3BlbnNzaC1rZXktdjEAAAAA", "owner@host", "root:x:0:0"})
      EXPECT_EQ(r.body.find(secret), std::string::npos) << r.body;
  }
  static void expect_outside_refusal(const HttpResponse& r, const std::string& name, const fs::path& target,
                                     const std::string& sentence) {
    EXPECT_EQ(r.status, 409) << r.body;
    if (r.status != 409) return;
    const auto detail = r.json().at("detail");
    EXPECT_EQ(str(detail, "code"), "outside_link");
    EXPECT_EQ(str(detail, "filename"), name);
    EXPECT_EQ(str(detail, "target"), target.string());
    EXPECT_EQ(str(detail, "message"),
              name + " is a link to " + target.string() + ", outside the model folder; " + sentence);
    expect_nothing_quoted(r);
  }
};

const std::string kNothingSaved =
    "nothing was saved. To change it here, put a copy of it in the model folder in place of the link.";

TEST_F(ModelFileLinks, TheListSaysWhereEachLinkOutLeads) {
  auto list = server_.get(files_url());
  ASSERT_EQ(list.status, 200) << list.body;
  std::map<std::string, std::string> marked;
  const auto listed = list.json();
  for (const auto& entry : listed.as_array()) {
    const auto& o = entry.as_object();
    marked[str(o, "filename")] = o.contains("outside_target") ? str(o, "outside_target") : "";
  }
  for (const auto& [name, target] : links_) EXPECT_EQ(marked[name], target.string()) << name;
  EXPECT_EQ(marked["model.rvh"], "");
  EXPECT_EQ(marked["inner.rvh"], "");
}

TEST_F(ModelFileLinks, SavesAndUploadsNeverWriteThroughALinkOut) {
  links_["later.rvt"] = fs::canonical(outside_.path()) / "later.rvt";
  for (const auto& [name, target] : links_) {
    SCOPED_TRACE(name);
    // From the version the user opened it at, and without one.
    std::vector<Headers> saves{{}};
    if (name != "later.rvt") {
      auto opened = server_.get(files_url(name) + "?open_outside=true");
      ASSERT_EQ(opened.status, 200) << opened.body;
      saves.push_back({{"If-Match", "\"" + str(opened.json(), "version") + "\""}});
    }
    for (const auto& headers : saves)
      expect_outside_refusal(server_.request("POST", files_url(name), R"({"content":"# replaced\n"})",
                                             "application/json", headers),
                             name, target, kNothingSaved);
    const std::string form = form_body({file_part(name, "# uploaded\n")});
    expect_outside_refusal(server_.request("POST", "/api/models/" + id_ + "/upload", form, kFormType), name, target,
                           kNothingSaved);
    EXPECT_TRUE(fs::is_symlink(model_ / name));
  }
  expect_outside_untouched();
  // A link to a file of the folder is still saved through.
  EXPECT_EQ(server_.post_json(files_url("inner.rvh"), R"({"content":":SubBasins\n:EndSubBasins\n# saved\n"})").status,
            200);
  EXPECT_EQ(files::read_file(model_ / "model.rvh"), ":SubBasins\n:EndSubBasins\n# saved\n");
  EXPECT_TRUE(fs::is_symlink(model_ / "inner.rvh"));
}

// Where the user confirms it, a save or an upload puts a copy in the model folder in the
// link's place: the folder then holds a regular file with the new text, listed as the
// folder's own, and the file the link led to keeps its bytes. Without the confirm the link
// is still refused.
TEST_F(ModelFileLinks, AConfirmedSaveOrUploadReplacesTheLinkByACopyInTheFolder) {
  auto opened = server_.get(files_url("passwd.rvt") + "?open_outside=true");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const Headers from_opened{{"If-Match", "\"" + str(opened.json(), "version") + "\""}};
  expect_outside_refusal(server_.request("POST", files_url("passwd.rvt"), R"({"content":"# mine\n"})",
                                         "application/json", from_opened),
                         "passwd.rvt", links_["passwd.rvt"], kNothingSaved);
  auto saved = server_.request("POST", files_url("passwd.rvt") + "?copy_into_folder=true",
                               R"({"content":"# mine\n"})", "application/json", from_opened);
  EXPECT_EQ(saved.status, 200) << saved.body;

  const std::string form = form_body({file_part("key.rvp", "# uploaded\n")});
  expect_outside_refusal(server_.request("POST", "/api/models/" + id_ + "/upload", form, kFormType), "key.rvp",
                         links_["key.rvp"], kNothingSaved);
  auto uploaded = server_.request("POST", "/api/models/" + id_ + "/upload?copy_into_folder=true", form, kFormType);
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;

  for (const auto& [name, text] : {std::pair{"passwd.rvt", "# mine\n"}, std::pair{"key.rvp", "# uploaded\n"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(model_ / name));
    EXPECT_TRUE(fs::is_regular_file(model_ / name));
    EXPECT_EQ(files::read_file(model_ / name), text);
    auto read = server_.get(files_url(name));
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_FALSE(read.json().as_object().contains("outside_target"));
  }
  expect_outside_untouched();
  // The other links are as they were.
  EXPECT_TRUE(fs::is_symlink(model_ / "authkeys.rvh"));
  EXPECT_TRUE(fs::is_symlink(model_ / "climbing.rvt"));
}

TEST_F(ModelFileLinks, ReadsQuoteALinkOutOnlyWhenTheUserOpensIt) {
  for (const auto& [name, target] : links_) {
    SCOPED_TRACE(name);
    expect_outside_refusal(server_.get(files_url(name)), name, target,
                           "it is shown only when you open it in the editor.");
    expect_outside_refusal(server_.request("POST", "/api/models/" + id_ + "/validate/" + name), name, target,
                           "it is shown only when you open it in the editor.");
    // The data views read no file through a link out of the project.
    const std::string data_refusal = name + " is a link to " + target.string() +
                                     ", outside the project's folder; the data views read only files in it. Copy the "
                                     "file into the project's folder to view it here.";
    const std::string data = "/api/data/" + id_;
    for (const auto& r : {server_.get(data + "/preview?file_name=" + name),
                          server_.get(data + "/timeseries?file_name=" + name),
                          server_.get(data + "/quality/metrics?file_name=" + name),
                          server_.post_json(data + "/quality-check", R"({"data_file":")" + name + R"("})")}) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(detail_of(r), data_refusal);
      expect_nothing_quoted(r);
    }
    // The editor's explicit open shows it, marked.
    auto opened = server_.get(files_url(name) + "?open_outside=true");
    ASSERT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(str(opened.json(), "content"), files::read_file(target));
    EXPECT_EQ(str(opened.json(), "outside_target"), target.string());
  }
  auto own = server_.get(files_url("inner.rvh"));
  EXPECT_EQ(own.status, 200) << own.body;
  const auto own_answer = own.json();
  EXPECT_FALSE(own_answer.as_object().contains("outside_target"));
  expect_outside_untouched();
}

}  // namespace
}  // namespace tolvane::testing
