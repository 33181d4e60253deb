#include "services/diagnostics/csv_records.hpp"

#include "core/decimal.hpp"
#include "core/regular_file.hpp"

namespace tolvane::diagnostics::detail {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  // Read in one go at the file's size, the descriptor saying whether it is a regular file.
  std::optional<files::RegularFile> file = files::try_read_regular_file(path);
  if (!file) return std::nullopt;
  return std::move(file->bytes);
}

std::optional<double> decimal_value(std::string_view text) { return decimal::parse(text, {.words = true}); }

}  // namespace tolvane::diagnostics::detail
