#pragma once
// One upload request of the data routes: the file part and the form fields beside it, and
// the typed readers that turn those fields into the options of the data services.
#include "api/http.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/parsed_file.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane::api::routes::project_data {

struct Upload {
  // As the part announced it ("upload.csv" when it announced none); services that build a
  // path from it keep only a plain last component.
  std::string file_name;
  // The file part byte for byte, never decoded: a view into the request's body, so an
  // Upload lives no longer than its request.
  std::string_view bytes;
  // Every other named part, decoded to text; a later part of a name replaces an earlier.
  std::unordered_map<std::string, std::string> fields;

  // Throws AppError: 413 for an over-limit body or file, 400 for a malformed body, a
  // second "file" part or none.
  static Upload read(const Request& req);
  static Upload read(const Request&& req) = delete;

  // A boolean ("true"/"false") or signed 64-bit integer field; absent or empty gives the
  // default. Throws AppError (BadRequest "Invalid {key}").
  template <typename T>
  T parse(std::string_view key, T fallback) const;
  // A JSON object of strings; absent or empty gives an empty map. Throws AppError
  // (BadRequest "Invalid {key}: {reason}").
  std::map<std::string, std::string> json(std::string_view key) const;

  tabular::ReadOptions read_options() const;
  data_pipeline::ImportOptions import_options() const;

 private:
  const std::string* field(std::string_view key) const;
  // Taken as sent, an empty text included.
  std::optional<std::string> optional_field(std::string_view key) const;
};

template <>
bool Upload::parse<bool>(std::string_view key, bool fallback) const;
template <>
std::int64_t Upload::parse<std::int64_t>(std::string_view key, std::int64_t fallback) const;

}  // namespace tolvane::api::routes::project_data
