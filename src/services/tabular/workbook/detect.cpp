/*
 * Settles a file's workbook format from its leading signature or from the parts inside its zip,
 * and hands the opened archive back with the answer so that it need not be opened again.
 */
#include "services/tabular/workbook/detect.hpp"

#include "core/text.hpp"
#include "services/tabular/workbook/package.hpp"

namespace tolvane::tabular::workbook {

std::optional<Detected> detect_format(std::string_view bytes) {
  static constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (bytes.starts_with(kOle2)) return Detected{Format::Xls, std::nullopt, {}};
  std::optional<ZipArchive> zip = ZipArchive::open(bytes);
  if (!zip) return std::nullopt;
  if (std::optional<MainPart> main = find_workbook_part(*zip)) {
    Format format = main->kind == PackageKind::Binary ? Format::Xlsb : Format::Xlsx;
    return Detected{format, std::move(zip), std::move(main->path)};
  }
  std::optional<std::string> mimetype = zip->read("mimetype", 4096);
  // Trimmed, so that a line break after the type does not hide it.
  if (mimetype && text::trim(*mimetype) == "application/vnd.oasis.opendocument.spreadsheet")
    return Detected{Format::Ods, std::move(zip), {}};
  return std::nullopt;
}

}  // namespace tolvane::tabular::workbook
