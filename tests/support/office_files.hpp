#pragma once
// Every Word and PowerPoint file a test writes is kept in one folder of the build tree,
// with what a real reader must find in it; once the writer tests are done, one CTest step
// opens them all with LibreOffice (and the Word files with python-docx) and checks that
// (tests/office/check_office_files.py).
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

// <build folder>/office-files, or $TOLVANE_OFFICE_FILES_DIR where set: a second pass over the
// tests while the first runs keeps its files apart from the ones the readers check.
std::filesystem::path office_files_dir();

struct ReaderExpectations {
  // Texts the PDF that LibreOffice makes of the file must show (white space is compared
  // collapsed): the title and a table cell, where the document has them.
  std::vector<std::string> texts;
  // Word files: the tables (by position) that hold facts, whose rows have two cells.
  std::vector<int> facts_tables;
  // Where the checker also saves page 1 of the file's PDF as a picture: a name for the
  // checkout's artifacts folder ("report-docx-page1"), or empty.
  std::string artifact;
  // Pairs of words where the first is drawn wholly above the second on the first page of
  // the PDF that shows both (by the words' boxes): what must not overlap.
  std::vector<std::pair<std::string, std::string>> above = {};
  // How many pages are saved as pictures: page 1 as <artifact>.png, page n as
  // <artifact>-<n>.png.
  int artifact_pages = 1;
  // Word files: the headings that the PDF's outline holds, in order (LibreOffice makes
  // its bookmarks from the heading styles).
  std::vector<std::string> outline = {};
  // Numbers (or words) the PDF's text must hold whole on one line: never split over two.
  std::vector<std::string> whole = {};
};

// Copies the .docx or .pptx file into the folder under a name made of the running test's
// name and `name` (which ends in the file's extension), with its expectations beside it.
void keep_for_readers(const std::filesystem::path& file, std::string_view name, const ReaderExpectations& expect);
// The same for a package held in memory.
void keep_bytes_for_readers(const std::string& bytes, std::string_view name, const ReaderExpectations& expect);

}  // namespace tolvane::testing
