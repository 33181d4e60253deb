#pragma once
// The CSV reading of the diagnosis's file scans: the header record with its trimmed texts
// (read by the model-file rule, as Raven copies the model's names into it byte for byte),
// then every data record whose text is valid UTF-8 (a broken record is skipped, the rest
// of the file still counts).
#include "core/csv/scanner.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::diagnostics::detail {

// A decimal number filling the whole text: optional sign, digits with an optional point
// and exponent, or one of the words inf, infinity and nan (any letter case). Too large a
// number reads as infinite.
std::optional<double> decimal_value(std::string_view text);

// The file's bytes; none when it is no regular file or cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Calls on_header(texts) with the trimmed header texts, then on_record(fields) for each
// readable data record. False when the file cannot be read or has no header record.
template <typename OnHeader, typename OnRecord>
bool scan_csv(const std::filesystem::path& path, OnHeader&& on_header, OnRecord&& on_record) {
  auto bytes = read_bytes(path);
  if (!bytes) return false;
  csv::Scanner scanner(*bytes);
  if (!scanner.next()) return false;
  std::vector<std::string> headers;
  for (auto cell : scanner.fields()) headers.emplace_back(text::trim(text::decode_model_bytes(std::string(cell)).text));
  on_header(std::move(headers));
  while (scanner.next()) {
    const auto& fields = scanner.fields();
    bool readable = true;
    for (auto f : fields) readable = readable && text::is_valid_utf8(f);
    if (readable) on_record(fields);
  }
  return true;
}

}  // namespace tolvane::diagnostics::detail
