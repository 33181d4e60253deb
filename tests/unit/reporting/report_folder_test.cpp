// The report list's answer for files that went away while it was made, and the
// download's Content-Disposition.
#include "services/reporting/report_folder.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

TEST(ReportList, FilesGoneSinceTheListingAreLeftOut) {
  tolvane::testing::TempDir tmp;
  const fs::path kept = tmp.path() / "kept.pdf";
  // Five bytes, the size the answer must give below.
  files::atomic_write(kept, "12345");
  // The first path was never created. It stands before kept.pdf, so an answer that stopped at it
  // would count 0 rather than 1.
  const auto answer = reporting::list_answer({tmp.path() / "deleted-meanwhile.pdf", kept});
  EXPECT_EQ(answer.at("count"), 1);
  EXPECT_EQ(answer.at("reports").as_array()[0].at("filename"), "kept.pdf");
  EXPECT_EQ(answer.at("reports").as_array()[0].at("size"), 5);
  // Other failures still fail the list.
  try {
    // Since kept is a regular file, a path below it fails with "not a directory" instead of "no
    // such file", and only the latter may be skipped.
    reporting::list_answer({kept / "x.pdf"});
    FAIL() << "a path under a file was listed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.text(), "Could not read x.pdf: Not a directory.");
  }
}

TEST(ReportList, ContentDispositionEscapesQuotesAndBackslashes) {
  EXPECT_EQ(reporting::content_disposition("a.pdf"), "attachment; filename=\"a.pdf\"");
  // Unescaped, the inner quote would end the quoted filename after its first letter.
  EXPECT_EQ(reporting::content_disposition("a\"b\\c.pdf"), "attachment; filename=\"a\\\"b\\\\c.pdf\"");
}

}  // namespace
