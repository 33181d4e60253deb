// Report files written the way generation stores them, in every format, and what is left
// in the reports folder when a writer or the move into place fails.
#include "services/reporting/report_file.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/pdf.hpp"
#include "support/office_files.hpp"
#include "support/office_reading.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::report_documents;
namespace fs = std::filesystem;

namespace {

Chart chart(const std::string& title) {
  std::vector<std::string> x;
  Values observed, simulated;
  for (int i = 0; i < 50; ++i) {
    x.push_back("2020-01-" + std::to_string(i + 1));
    observed.push_back(10 + (i % 7));
    simulated.push_back(11 + (i % 5));
  }
  return *Chart::create(title, "Date", "Flow", x, {{"Observed flow", observed}, {"Simulated flow", simulated}});
}

Document basin_report() {
  Document d{"Basin technical report", "Basin \u00b7 hbv", {}};
  d.sections.push_back({"overview", "Overview", {Block::facts({{"Model type", "hbv"}}), Block::chart(chart("Outlet"))}});
  d.sections.push_back({"performance", "Performance",
                        {Block::table({"Metric", "Value"}, {{"NSE", "0.608"}}), Block::chart(chart("Upper")),
                         Block::chart(chart("Lower"))}});
  return d;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ReportFile : public ::testing::Test {
 protected:
  tolvane::testing::TempDir tmp_;
  fs::path reports_ = tmp_.path() / "reports";
  void SetUp() override { fs::create_directories(reports_); }
  fs::path target(const std::string& ext) const { return reports_ / ("basin-technical-report-1a2b3c4d." + ext); }
};

TEST_F(ReportFile, EveryFormatLandsUnderItsNameAndGivesItsSize) {
  const auto doc = basin_report();
  const auto pdf_size = reporting::write_report_file(files::env(), doc, Format::Pdf, target("pdf"));
  EXPECT_EQ(pdf_size, fs::file_size(target("pdf")));
  EXPECT_EQ(files::read_file(target("pdf")), pdf(doc));
  EXPECT_EQ(reporting::write_report_file(files::env(), doc, Format::Markdown, target("md")), markdown(doc).size());
  EXPECT_EQ(files::read_file(target("md")), markdown(doc));
  for (const Format format : {Format(Format::Docx), Format(Format::Pptx)}) {
    const fs::path file = target(std::string(format.extension()));
    const auto size = reporting::write_report_file(files::env(), doc, format, file);
    EXPECT_EQ(size, fs::file_size(file));
    tolvane::testing::office::Package package(files::read_file(file));
    tolvane::testing::office::expect_sound_package(package);
    tolvane::testing::keep_for_readers(file, "basin." + std::string(format.extension()),
                                       {{"Basin technical report", "0.608"}, {0}, ""});
  }
  // The presentation's temporary file and its three pictures are gone.
  EXPECT_EQ(folder_names(reports_),
            (std::vector<std::string>{"basin-technical-report-1a2b3c4d.docx", "basin-technical-report-1a2b3c4d.md",
                                      "basin-technical-report-1a2b3c4d.pdf", "basin-technical-report-1a2b3c4d.pptx"}));
}

// The disk fills as the finished presentation is copied onto its name: the full-disk
// sentence, and neither the report, its working folder nor any picture is left.
TEST_F(ReportFile, AFailingPresentationLeavesNothingOfItself) {
  struct FullDisk : files::Env {
    void copy(const fs::path&, const fs::path& to, files::Flush) override {
      throw AppError::other(files::disk_full_text(to.parent_path()));
    }
  };
  FullDisk full;
  try {
    reporting::write_report_file(full, basin_report(), Format::Pptx, target("pptx"));
    FAIL() << "the presentation was written";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.text().starts_with("The disk is full (")) << e.text();
  }
  EXPECT_EQ(folder_names(reports_), std::vector<std::string>{});
}

// The presentation is written, but cannot be moved onto its name (a folder that is not
// empty holds it): Io, and the temporary file and pictures are gone.
TEST_F(ReportFile, AMoveThatFailsLeavesNoTemporaryFile) {
  fs::create_directories(target("pptx") / "inside");
  try {
    reporting::write_report_file(files::env(), basin_report(), Format::Pptx, target("pptx"));
    FAIL() << "the presentation replaced a folder";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
  EXPECT_EQ(folder_names(reports_), std::vector<std::string>{"basin-technical-report-1a2b3c4d.pptx"});
  EXPECT_TRUE(fs::is_directory(target("pptx") / "inside"));
  // The same for the other formats, through the atomic write.
  fs::create_directories(target("docx") / "inside");
  EXPECT_THROW(reporting::write_report_file(files::env(), basin_report(), Format::Docx, target("docx")), AppError);
  EXPECT_EQ(folder_names(reports_),
            (std::vector<std::string>{"basin-technical-report-1a2b3c4d.docx", "basin-technical-report-1a2b3c4d.pptx"}));
}

}  // namespace
