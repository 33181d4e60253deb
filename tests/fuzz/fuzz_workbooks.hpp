#pragma once
// Shared by the workbook targets. Each input is read twice: as a whole file (what an
// upload is) and as one part inside a sound package of the same format, so that the
// fuzzer reaches the sheet readers without first having to forge zip checksums.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/source_paths.hpp"
#include "services/tabular/table.hpp"
#include "services/tabular/workbook/read_excel.hpp"
#include "support/workbook_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::fuzz {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry of a workbook of the checkout's test data, in archive order.
inline Entries template_entries(std::string_view relative_path) {
  std::ifstream in(std::string(source_paths::checkout()) + "/" + std::string(relative_path), std::ios::binary);
  static std::string bytes;  // libzip reads the buffer in place
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) std::abort();
  Entries entries;
  for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !file) std::abort();
    std::string data(st.size, '\0');
    if (zip_fread(file, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) std::abort();
    zip_fclose(file);
    entries.emplace_back(st.name, std::move(data));
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return entries;
}

// The package with one part's content replaced, its entries stored: deflating every part
// again for every input cost nearly all of a target's time, and the readers' inflating is
// still reached through the whole workbooks of the corpus.
inline std::string with_part(Entries entries, std::string_view part, std::string_view content) {
  for (auto& [name, data] : entries)
    if (name == part) data = content;
  return testing::workbook::zip_entries(entries, /*stored=*/true);
}

// Reads the bytes as an upload would be read, with the first sheet and, when the workbook
// has one of that name, with a named one (a second whole read, which for an .xls is a
// second reading child). The reader's own error, or its refusal of a table past the size
// limits, is the one way to fail; a table it gives is sent as JSON.
inline void read_workbook(std::string_view bytes) {
  for (const char* sheet : {"", "Counts"}) {
    tabular::ReadOptions options;
    if (*sheet) options.sheet_name = sheet;
    try {
      auto parsed = tabular::workbook::read_excel(bytes, options);
      if (!parsed.sheet_names || !parsed.active_sheet) std::abort();
      (void)json::write_compact(parsed.table.sample_rows(50));
      const auto& names = *parsed.sheet_names;
      if (std::find(names.begin(), names.end(), "Counts") == names.end()) return;
    } catch (const AppError&) {
      return;
    } catch (const tabular::TableTooLarge&) {
      return;  // past the size limits: the upload answers it with a sentence naming the file
    }
  }
}

}  // namespace tolvane::fuzz
