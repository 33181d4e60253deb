#pragma once
// The checks an Excel 97-2003 workbook passes before FreeXL sees it. FreeXL trusts the
// lengths inside the file and reads past its buffers when a record or a string claims more
// bytes than it holds; so the workbook stream is taken out of its compound file here, every
// record and every string in it is measured against what is there, and FreeXL is handed a
// fresh compound file that holds that stream alone.
#include <string>
#include <string_view>

namespace tolvane::tabular::workbook {

// The workbook stream of the compound file, checked. Throws WorkbookError with a sentence
// for a damaged file.
std::string checked_workbook_stream(std::string_view file);

// A compound file (512-byte sectors) holding one stream of the given name (in the mini
// stream when it is shorter than 4096 bytes).
std::string compound_file_with(std::string_view stream_name, std::string_view stream);

// The file FreeXL is handed: the checked stream in a compound file of its own. Throws
// WorkbookError.
std::string checked_xls(std::string_view file);

}  // namespace tolvane::tabular::workbook
