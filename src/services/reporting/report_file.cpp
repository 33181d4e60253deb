#include "services/reporting/report_file.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "services/report_documents/docx.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pptx.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using report_documents::Format;

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The package's bytes on disk before the rename makes them the report, as the atomic
// write does for the other formats.
void flush_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_from_errno(errno);
  const int failed = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (failed) throw AppError::io_from_errno(failed);
}

void write_presentation(const report_documents::Document& document, const fs::path& target) {
  const fs::path temporary = presentation_temporary(target);
  try {
    report_documents::pptx(document, temporary);
    flush_to_disk(temporary);
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) throw AppError::io(ec);
  } catch (...) {
    remove_quietly(temporary);
    throw;
  }
}

}  // namespace

fs::path presentation_temporary(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

std::uintmax_t write_report_file(const report_documents::Document& document, Format format, const fs::path& target) {
  switch (format) {
    case Format::Pdf: files::atomic_write(target, report_documents::pdf(document)); break;
    case Format::Docx: files::atomic_write(target, report_documents::docx(document)); break;
    case Format::Markdown: files::atomic_write(target, report_documents::markdown(document)); break;
    case Format::Pptx: write_presentation(document, target); break;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target, ec);
  if (ec) throw AppError::io(ec);
  return size;
}

}  // namespace tolvane::reporting
