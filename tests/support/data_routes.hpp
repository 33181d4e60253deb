/*
 * Lets tests post files and queries to the data routes of a running test server and check the
 * answers. Form parts go through form_body into one multipart text, whose boundary is the one
 * kFormType announces. The DataRoutes fixture creates a project in SetUp and keeps its id and
 * workspace folder; its request and folder helpers build on these, unless a test names another
 * project, so they are of use only once SetUp has passed.
 */
#pragma once
// The data routes of one project against the real server: multipart forms as browsers send
// them, a project with a managed workspace, and short ways to post uploads and queries.
#include "core/json.hpp"
#include "support/json_fields.hpp"
#include "support/project_fixture.hpp"
#include "support/sample_exports.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {

// Must not occur in the bytes of a part: form_body does not check, and a match would end the part
// early.
inline constexpr std::string_view kFormBoundary = "TolvaneFormBoundary7d1";
inline const std::string kFormType = "multipart/form-data; boundary=" + std::string(kFormBoundary);
// The whole body of an upload, and the file part within it.
inline constexpr std::size_t kUploadBodyLimit = 21'037'056;
// 20 MiB. The body limit is 65,536 bytes higher, which leaves room for boundaries, part headers
// and other fields.
inline constexpr std::size_t kFilePartLimit = 20'971'520;

// An absent field is left out of the part's headers, so a test can send incomplete parts; an empty
// string is still written, as in name="".
struct FormPart {
  std::optional<std::string> name;  // nullopt: the part names none
  std::string bytes;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

inline FormPart file_part(std::string filename, std::string bytes) {
  return {"file", std::move(bytes), std::move(filename), "text/csv"};
}
inline FormPart text_part(std::string name, std::string value) { return {std::move(name), std::move(value), {}, {}}; }

// Names and filenames go in as they are, with no escaping of quotes. An empty list gives just the
// closing boundary.
inline std::string form_body(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + std::string(kFormBoundary) + "\r\nContent-Disposition: form-data";
    if (p.name) body += "; name=\"" + *p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    // The first line break makes the empty line that ends the headers; the last belongs to the
    // following boundary and not to the part's bytes.
    body += "\r\n" + p.bytes + "\r\n";
  }
  return body + "--" + std::string(kFormBoundary) + "--\r\n";
}

// Binary mode leaves line ends untouched. A file that cannot be opened reads as empty text.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A body without a readable detail gives a marked excerpt instead of an exception, so a failed
// comparison shows what the server sent.
inline std::string detail_of(const HttpResponse& r) {
  try {
    return std::string(r.json().at("detail").as_string());
  } catch (const std::exception&) {
    return "(no detail) " + r.body.substr(0, 200);
  }
}

// `rows` daily rows "date,flow" from 2020-01-01.
inline std::string daily_flow_csv(int rows) {
  std::string text = "date,flow\n";
  for (int i = 0; i < rows; ++i) {
    int day = i;
    int year = 2020, month = 1;
    // February has 29 days because 2020 is a leap year. The year does not move on, so at most 366
    // rows come out, however many are asked for.
    const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (day >= lengths[month - 1]) {
      day -= lengths[month - 1];
      if (++month > 12) return text;
    }
    char line[64];
    // The day index is zero-based, hence the + 1: i = 59 is February 29 and i = 60 is March 1 with
    // a flow of 10 + 60 % 7 = 14.0. Flows repeat every seven rows.
    std::snprintf(line, sizeof line, "%04d-%02d-%02d,%.1f\n", year, month, day + 1, 10.0 + i % 7);
    text += line;
  }
  return text;
}

// A multipart upload that announces `length` body bytes and waits for "100 Continue"
// before sending them: a server that refuses the body answers without reading it.
inline HttpResponse announced_upload(const TestServer& server, const std::string& target, std::size_t length) {
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: " + server.host() + "\r\nAuthorization: Bearer " +
                     server.token() + "\r\nContent-Type: " + kFormType + "\r\nContent-Length: " +
                     std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
  // Only the head is sent; the announced bytes never follow.
  std::string raw = raw_exchange(server.port(), head);
  HttpResponse r;
  // In "HTTP/1.1 413" the code is the three characters from position 9. An answer that starts
  // otherwise leaves the status as it was.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(raw.substr(9, 3));
  if (auto end = raw.find("\r\n\r\n"); end != std::string::npos) r.body = raw.substr(end + 4);
  return r;
}

// GoogleTest makes a new fixture object for each test, so each has its own server and project.
class DataRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  std::string id_;
  std::filesystem::path workspace_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Data","model_type":"custom"})");
    // Stops SetUp on failure, so that no id is read from an error answer.
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = std::string(r.json().at("id").as_string());
    workspace_ = std::string(r.json().at("workspace_path").as_string());
  }

  std::filesystem::path model_dir() const { return workspace_ / "input"; }
  std::filesystem::path data_dir() const { return workspace_ / "data"; }
  // The route brings its own leading slash: "/files" for project 7 gives /api/data/7/files.
  std::string url(std::string_view relative, const std::string& project = "") const {
    return "/api/data/" + (project.empty() ? id_ : project) + std::string(relative);
  }

  HttpResponse upload(std::string_view route, const std::vector<FormPart>& parts, const std::string& project = "") const {
    return server_.request("POST", url(route, project), form_body(parts), kFormType);
  }
  HttpResponse post(std::string_view route, const std::string& body, const std::string& project = "") const {
    return server_.post_json(url(route, project), body);
  }
  HttpResponse get(std::string_view route_and_query, const std::string& project = "") const {
    return server_.get(url(route_and_query, project));
  }
  // A writable copy of one of the fixture models (../shared/fixtures/raven-models) as the
  // project's model folder.
  void use_fixture_model(std::string_view name) const {
    replace_with_writable_copy(model_dir(), *fixtures_dir() / "raven-models" / name);
  }
  void store_data_file(const std::string& name, std::string_view text) const {
    // Does nothing when the folder is already there, so several files can be stored in turn.
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / name, std::ios::binary) << text;
  }
};

// Neither check stops the test, so a wrong status and a wrong detail are reported together.
inline void expect_detail(const HttpResponse& r, int status, std::string_view detail) {
  EXPECT_EQ(r.status, status) << r.body.substr(0, 300);
  EXPECT_EQ(detail_of(r), detail);
}

}  // namespace tolvane::testing
