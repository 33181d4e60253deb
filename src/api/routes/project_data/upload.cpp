/*
 * Splits a multipart upload into one file part and a map of text fields, then converts those
 * fields on request into booleans, integers, string maps and the option structs of the data
 * services. Upload::read has to come first, because the other readers look only at the fields it
 * filled. They share one lookup, and a value that cannot be parsed ends the request with an error
 * naming its key.
 */
#include "api/routes/project_data/upload.hpp"

#include "api/routes/project_data/names.hpp"
#include "api/routes/project_data/router.hpp"
#include "api/extract.hpp"
#include "core/app_error.hpp"
#include "core/integer.hpp"
#include "services/tabular/upload.hpp"

#include <boost/json/parse.hpp>

#include <optional>

namespace tolvane::api::routes::project_data {

namespace {

// Being noreturn lets callers end on this call without a return value after it.
[[noreturn]] void invalid(std::string_view key) { throw AppError::bad_request("Invalid " + std::string(key)); }

}  // namespace

Upload Upload::read(const Request& req) {
  std::vector<FormPart> parts;
  try {
    parts = multipart_form(req);
  } catch (const MultipartError& e) {
    throw multipart_error(e);
  }
  Upload upload;
  bool have_file = false;
  for (auto& part : parts) {
    // Read nowhere, a nameless part would be dropped without a word.
    if (part.name.empty()) throw AppError::bad_request("A part of the form has no name, so the upload was not read. Name each part (the file's part is \"file\").");
    if (part.name != "file") {
      upload.fields.insert_or_assign(part.name, form_text(part));
      continue;
    }
    // Tested before the size, so a second file gets this message even when it is also too large.
    if (have_file) throw AppError::bad_request("Select one file to import.");
    // The body limit leaves 64 KiB beyond 20 MiB for the form, so a file slightly over 20 MiB can
    // still arrive. Here the part's own size is measured.
    if (part.bytes.size() > tabular::kMaxUploadBytes) throw AppError::payload_too_large("File exceeds 20 MB.");
    have_file = true;
    // The default replaces only a missing file name; an empty one is kept and goes to the name
    // check.
    upload.file_name = part.filename.value_or("upload.csv");
    check_name(upload.file_name);
    upload.bytes = part.bytes;
  }
  // Known only after the loop, since the file part may stand anywhere among the fields.
  if (!have_file) throw AppError::bad_request("Expected a file upload.");
  return upload;
}

const std::string* Upload::field(std::string_view key) const {
  // The map is keyed by std::string without a transparent hash, so the view has to be copied for
  // the lookup.
  auto it = fields.find(std::string(key));
  return it == fields.end() ? nullptr : &it->second;
}

std::optional<std::string> Upload::optional_field(std::string_view key) const {
  const std::string* text = field(key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

template <>
bool Upload::parse<bool>(std::string_view key, bool fallback) const {
  const std::string* text = field(key);
  if (!text || text->empty()) return fallback;
  // The match is exact: "True" or "1" is refused, not read as true.
  if (*text == "true") return true;
  if (*text == "false") return false;
  invalid(key);
}

template <>
std::int64_t Upload::parse<std::int64_t>(std::string_view key, std::int64_t fallback) const {
  const std::string* text = field(key);
  if (!text || text->empty()) return fallback;
  // Both signs are allowed: "+5" gives 5 and "-5" gives -5.
  auto value = integer::parse<std::int64_t>(*text, {.plus = true, .minus = true});
  if (!value) invalid(key);
  return *value;
}

std::map<std::string, std::string> Upload::json(std::string_view key) const {
  const std::string* text = field(key);
  if (!text || text->empty()) return {};
  auto refuse = [&](std::string_view reason) -> AppError {
    return AppError::bad_request("Invalid " + std::string(key) + ": " + std::string(reason));
  };
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(*text, ec);
  // With an error code passed in, malformed JSON is reported here and not thrown by the parser.
  if (ec) throw refuse(ec.message());
  if (!parsed.is_object()) throw refuse("expected a JSON object of strings");
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : parsed.as_object()) {
    // One wrong value refuses the whole map: {"a": "x", "b": 3} fails on b, and a is not returned.
    if (!value.is_string()) throw refuse("the value of `" + std::string(name) + "` is not a string");
    out.insert_or_assign(std::string(name), std::string(value.as_string()));
  }
  return out;
}

tabular::ReadOptions Upload::read_options() const {
  tabular::ReadOptions options;
  options.sheet_name = optional_field("sheet_name");
  if (const std::string* skip = field("skiprows"); skip && !skip->empty()) {
    // A count of rows takes a plus sign but no minus: "+2" gives 2. An absent or empty field
    // leaves the option's own default.
    auto count = integer::parse<std::size_t>(*skip, {.plus = true});
    if (!count) invalid("skiprows");
    options.skiprows = *count;
  }
  options.encoding = optional_field("encoding");
  options.delimiter = optional_field("delimiter");
  return options;
}

data_pipeline::ImportOptions Upload::import_options() const {
  // Unlike optional_field, this treats an empty text as absent, so a blank form input still gets
  // the default column name.
  auto text_or = [&](std::string_view key, std::string fallback) {
    const std::string* text = field(key);
    return text && !text->empty() ? *text : fallback;
  };
  data_pipeline::ImportOptions options;
  options.source_kind = optional_field("source_kind");
  options.timestamp_col = text_or("timestamp_col", "timestamp");
  options.value_col = text_or("value_col", "value");
  options.semantic_type = text_or("semantic_type", "other");
  options.temperature_role = optional_field("temperature_role");
  options.read_options = read_options();
  options.column_map = json("column_map_json");
  options.gauge = optional_field("gauge");
  // An empty gauge counts as not given, while an empty station or source_kind is kept as sent.
  if (options.gauge && options.gauge->empty()) options.gauge.reset();
  options.station = optional_field("station");
  return options;
}

}  // namespace tolvane::api::routes::project_data
