/*
 * Rebuilds an old-style parameter file by pouring its values into the shared template. The old
 * text is first checked for a soil table, which ends the work early, and then read strictly into a
 * map of names and values. Each value is set in a document parsed from the template, and names the
 * template has no numeric cell for are appended as global parameter lines. Disk is touched only at
 * the end, backup first, so a refusal while reading leaves the file as it was.
 */
#include "services/rvp_params/repair.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/backup_file.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/file_env.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <boost/json/value.hpp>

#include <cmath>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tolvane::rvp_params {
namespace {

constexpr std::string_view kCustomDirectives = "The RVP contains custom directives that require editing in Source.";

// Only the first word of a line counts, after its comment is stripped, so a mention in a comment
// or further along a line does not match.
bool has_soil_table(std::string_view text) {
  for (std::string_view line : text::split_lines(text)) {
    std::vector<std::string_view> words = text::split_ws(raven_text::strip_comment(line));
    if (words.empty()) continue;
    std::string_view first = words.front();
    while (!first.empty() && first.back() == ',') first.remove_suffix(1);
    if (text::iequals_ascii(first, ":SoilParameterList")) return true;
  }
  return false;
}

// Lines accepted around the parameter block, whatever follows the word; their content is not
// carried over, since the template supplies its own.
bool is_header_word(std::string_view word) {
  for (std::string_view header : {":FileType", ":WrittenBy", ":CreationDate", ":End"})
    if (text::iequals_ascii(word, header)) return true;
  return false;
}

// The legacy values by upper-cased name (a later line wins), or BadRequest.
std::map<std::string, double> read_legacy_values(std::string_view text) {
  // The state only moves forward, so a second ":Parameters" after the block has closed falls
  // through to the refusal below.
  enum class Block { NotOpened, Open, Closed } block = Block::NotOpened;
  std::map<std::string, double> values;
  bool any_parameter = false;
  for (std::string_view raw : text::split_lines(text)) {
    std::string_view line = text::trim(raven_text::strip_comment(raw));
    if (line.empty()) continue;
    std::vector<std::string_view> words = text::split_ws(line);
    std::string_view first = words.front();
    if (block == Block::Open) {
      if (text::iequals_ascii(first, ":EndParameters")) {
        block = Block::Closed;
        continue;
      }
      // Commas separate like blanks: "HBV_BETA, 2.0" names HBV_BETA, not "HBV_BETA,".
      std::vector<raven_text::Span> tokens = raven_text::token_spans(line);
      auto token = [&](std::size_t i) { return line.substr(tokens[i].start, tokens[i].end - tokens[i].start); };
      // Exactly two tokens are required: "HBV_BETA 2.0 3.0" is refused, not cut to 2.0.
      std::optional<double> value = tokens.size() == 2 ? raven_text::parse_number(token(1)) : std::nullopt;
      if (!value || !std::isfinite(*value))
        throw AppError::bad_request("Could not read legacy RVP parameter: " + std::string(line));
      values[text::to_upper_ascii(token(0))] = *value;
      any_parameter = true;
      continue;
    }
    if (is_header_word(first)) continue;
    // The word must stand alone: ":Parameters, A, B" is a table's column header, not the start of
    // a legacy block.
    if (text::iequals_ascii(first, ":Parameters") && words.size() == 1 && block == Block::NotOpened) {
      block = Block::Open;
      continue;
    }
    // Any other line is refused because the new text comes from the template and would silently
    // lose it.
    throw AppError::bad_request(std::string(kCustomDirectives));
  }
  // Catches an empty file, a block with no ":EndParameters" and a block with no values.
  if (block != Block::Closed || !any_parameter)
    throw AppError::bad_request("No complete legacy parameter block was found.");
  return values;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement containing the pattern cannot
  // loop; the pattern itself must not be empty.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

fs::path write_backup(files::Env& env, const fs::path& rvp, const fs::path& backups_dir) {
  std::string name = rvp.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "model.rvp";
  return files::write_backup(env, backups_dir, name, files::backup_stamp(), rvp);
}

json::array names_of(const std::vector<std::string>& names) {
  json::array out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

}  // namespace

std::string rvp_template_text(const json::value& catalogue) {
  boost::system::error_code ec;
  const json::value* content = catalogue.find_pointer("/files/rvp/content", ec);
  if (!content || !content->is_string()) throw AppError::internal("Missing shared RVP template.");
  return std::string(content->get_string());
}

json::object repair_visual_format(files::Env& env, const fs::path& rvp_path, const fs::path& backups_dir, std::string_view template_text) {
  std::error_code ec;
  if (!fs::is_regular_file(rvp_path, ec)) throw AppError::not_found("No RVP file to repair.");
  const std::optional<fs::path> rvp = rvp_path;
  const text::ModelText old = text::read_whole_model_file(*rvp);
  const std::string& old_text = old.text;

  if (has_soil_table(old_text)) {
    json::object answer;
    answer["success"] = true;
    answer["repaired"] = false;
    answer["message"] = "The RVP already uses parameter tables.";
    return answer;
  }

  std::map<std::string, double> legacy = read_legacy_values(old_text);
  RvpDocument doc =
      RvpDocument::parse(*rvp, replace_all(std::string(template_text), "{{CREATION_DATE}}", timefmt::local_date_today()),
                         old.encoding);
  std::vector<std::string> applied;
  std::vector<std::pair<std::string, double>> unmapped;
  for (const auto& [name, value] : legacy) {
    // Tests selected, not rewritten: a legacy 2.0 over a template 2.0 gives selected 1, rewritten
    // 0, and still counts as applied. A bare name sets every numeric class cell of that parameter.
    if (doc.set(name, value).selected > 0) applied.push_back(name);
    else unmapped.emplace_back(name, value);
  }
  doc.append_unmapped_directives(unmapped);
  std::string new_text = doc.text();

  // Must come before the write, which replaces the only copy of the old content.
  fs::path backup = write_backup(env, *rvp, backups_dir);
  // The whole file is new: where its old encoding cannot hold the template, it is UTF-8.
  env.write(*rvp, text::encode_model_text(new_text, old.encoding).value_or(new_text));

  std::vector<std::string> unmapped_names;
  for (const auto& pair : unmapped) unmapped_names.push_back(pair.first);
  json::object answer;
  answer["success"] = true;
  answer["repaired"] = true;
  // Counts distinct names, so "A 1" followed by "A 2" adds one; it equals applied plus unmapped.
  answer["preserved_count"] = legacy.size();
  answer["applied"] = names_of(applied);
  answer["unmapped"] = names_of(unmapped_names);
  answer["content"] = new_text;
  answer["backup_path"] = backup.string();
  return answer;
}

}  // namespace tolvane::rvp_params
