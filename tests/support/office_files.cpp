/*
 * Keeps the office packages that tests write, each beside a JSON file of what a reader should find
 * in it. A file on disk is read into bytes first, so both entry points share one path: the kept
 * name is built from the running test, the package is written, then its expectations go to the
 * same path with a suffix. The folder comes from the environment or the build tree.
 */
#include "support/office_files.hpp"

#include "core/atomic_write.hpp"
#include "core/environment.hpp"
#include "core/json.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

// "Suite.Case" of the running test, with characters a file name had better not hold
// (parameterised names carry slashes) replaced.
std::string running_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
  // For a parameterised test Prefix/Suite.Works/0 the loop gives Prefix_Suite.Works_0, so
  // report.docx is kept as Prefix_Suite.Works_0.report.docx.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return name;
}

// The same test and name give the same path, so a test that keeps several packages needs a
// different name for each.
fs::path kept_path(std::string_view name) {
  fs::create_directories(office_files_dir());
  return office_files_dir() / (running_test_name() + "." + std::string(name));
}

void write_expectations(const fs::path& kept, const ReaderExpectations& expect) {
  json::object o;
  json::array texts;
  for (const auto& t : expect.texts) texts.emplace_back(t);
  o["texts"] = std::move(texts);
  json::array facts;
  for (int t : expect.facts_tables) facts.emplace_back(t);
  o["facts_tables"] = std::move(facts);
  o["artifact"] = expect.artifact;
  json::array above;
  for (const auto& [upper, lower] : expect.above) above.push_back(json::array{json::value(upper), json::value(lower)});
  o["above"] = std::move(above);
  o["artifact_pages"] = expect.artifact_pages;
  json::array outline;
  for (const auto& h : expect.outline) outline.emplace_back(h);
  o["outline"] = std::move(outline);
  json::array whole;
  for (const auto& w : expect.whole) whole.emplace_back(w);
  o["whole"] = std::move(whole);
  // The suffix follows the whole name, so report.docx and report.pptx of one test keep separate
  // expectations.
  files::atomic_write(fs::path(kept.string() + ".expect.json"), json::write_pretty(o));
}

}  // namespace

fs::path office_files_dir() {
  if (auto set = environment::get("TOLVANE_OFFICE_FILES_DIR"); set && !set->empty()) return *set;
  return fs::path(TOLVANE_BINARY_DIR) / "office-files";
}

void keep_for_readers(const fs::path& file, std::string_view name, const ReaderExpectations& expect) {
  keep_bytes_for_readers(files::read_file(file), name, expect);
}

void keep_bytes_for_readers(const std::string& bytes, std::string_view name, const ReaderExpectations& expect) {
  const fs::path kept = kept_path(name);
  files::atomic_write(kept, bytes);
  write_expectations(kept, expect);
}

}  // namespace tolvane::testing
