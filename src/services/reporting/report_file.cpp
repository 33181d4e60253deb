#include "services/reporting/report_file.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "services/report_documents/docx.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pptx.hpp"

#include <system_error>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using report_documents::Format;

namespace {

void remove_quietly(files::Env& env, const fs::path& path) {
  try {
    env.remove(path);
  } catch (const AppError& e) {
    // The start-up sweep removes what is left; the report itself is unharmed.
    logging::get("tolvane::reporting")->warn("report file: removing {} failed: {}", path.string(), e.text());
  }
}

// The presentation and its chart pictures are made in a working folder of the temporary
// naming beside the report, which the start-up sweep removes when a kill leaves it; the
// finished presentation is then copied onto the report's name, flushed as every write is.
void write_presentation(files::Env& env, const report_documents::Document& document, const fs::path& target) {
  const fs::path work = files::temporary_path(target);
  env.make_folder(work);
  try {
    const fs::path built = work / target.filename();
    report_documents::pptx(env, document, built);
    env.copy(built, target);
  } catch (...) {
    remove_quietly(env, work);
    throw;
  }
  remove_quietly(env, work);
}

}  // namespace

std::uintmax_t write_report_file(files::Env& env, const report_documents::Document& document, Format format, const fs::path& target) {
  switch (format) {
    case Format::Pdf: env.write(target, report_documents::pdf(document)); break;
    case Format::Docx: env.write(target, report_documents::docx(document)); break;
    case Format::Markdown: env.write(target, report_documents::markdown(document)); break;
    case Format::Pptx: write_presentation(env, document, target); break;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target, ec);
  if (ec) throw AppError::io(ec, target, "read");
  return size;
}

}  // namespace tolvane::reporting
