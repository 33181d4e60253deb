#pragma once
// Which workbook format a file is, from its bytes alone.
#include "services/tabular/workbook/zip_archive.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::tabular::workbook {

enum class Format { Xls, Xlsx, Xlsb, Ods };

struct Detected {
  Format format;
  std::optional<ZipArchive> zip;  // the opened package of the zip-based formats
  std::string workbook_part;      // .xlsx and .xlsb: the main workbook part
};

// Tried in turn: the OLE2 signature (.xls); a zip whose content types name an XML or
// macro-enabled workbook (.xlsx, .xlsm) or a binary one (.xlsb); a zip whose "mimetype"
// is an OpenDocument spreadsheet (.ods). None when no format accepts the bytes; throws
// WorkbookError when a package part that decides the format is damaged.
std::optional<Detected> detect_format(std::string_view bytes);

}  // namespace tolvane::tabular::workbook
