/*
 * Answers questions about a model folder by finding its primary .rvi, handing that file's name to
 * the model reader and narrowing down the text or window that comes back. Forcing names come from
 * one token scan, used both on an uploaded text and on the command lines of the file it would
 * replace, so the two sorted lists can be compared directly. Unusable input mostly ends in an
 * early empty result, which callers must take as "not known" rather than as an error. Nothing is
 * kept between calls, so a query on a folder reads the disk again.
 */
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/line_scan.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/model_reader/window.hpp"
#include "services/model_changes/model_queries.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tolvane::model_changes {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  // With the error_code overload a missing or inaccessible path gives false instead of throwing.
  return fs::is_regular_file(p, ec);
}


// The last day of a window whose exclusive end is `end`.
std::optional<std::string> last_day_text(tabular::DateTime end) {
  // One day of 86400 seconds back from the exclusive end: an end of 2001-01-01 00:00 gives
  // 2000-12-31, the date a reader expects to see as the last one.
  auto day_before = model_changes::add_seconds(end, -86400);
  if (!day_before) return std::nullopt;
  return tabular::date_text(*day_before);
}

std::optional<std::string> coverage_warning(const data_pipeline::ForcingCoverage& coverage, const Window& window) {
  const auto window_end = window.end();
  if (!window_end) return std::nullopt;
  // Both ends are exclusive, so equal bounds count as covered. For a run from 2000-01-01 up to
  // 2001-01-01, forcing that starts on 2000-01-02 warns, and so does forcing that ends on
  // 2000-12-31 at 00:00.
  if (!(coverage.start > window.start || coverage.end < *window_end)) return std::nullopt;
  auto coverage_last = last_day_text(coverage.end);
  auto window_last = last_day_text(*window_end);
  if (!coverage_last || !window_last) return std::nullopt;
  return "It covers " + tabular::date_text(coverage.start) + " to " + *coverage_last + ", but the simulation runs " +
         tabular::date_text(window.start) + " to " + *window_last + ". Set the scenario's period inside its dates.";
}

}  // namespace

std::string clean_relative(std::string_view given) {
  files::refuse_nul(given);
  std::string text(text::trim(given));
  // Must come before the component check, which splits at "/" only: otherwise "..\x" would pass as
  // one plain name.
  std::replace(text.begin(), text.end(), '\\', '/');
  // Components as a path parser sees them: repeated and trailing separators and a "."
  // after the first component vanish; a root, a leading "." and ".." are refused.
  bool accepted = !text.empty() && text.front() != '/';
  std::size_t names = 0;
  // The bound is <= so that the empty part after a trailing "/" is visited too; end + 1 then
  // passes the size and stops the loop. "a//b/./c" counts three names and is accepted, "./a" is
  // refused because its "." begins at 0. The parts are only checked, so the returned text still
  // holds the doubled "/" and the inner ".".
  for (std::size_t begin = 0; accepted && begin <= text.size();) {
    std::size_t end = std::min(text.find('/', begin), text.size());
    const std::string_view part = std::string_view(text).substr(begin, end - begin);
    if (part == "..") accepted = false;
    else if (part == ".") accepted = begin != 0;
    else if (!part.empty()) ++names;
    begin = end + 1;
  }
  if (!accepted || names == 0)
    throw AppError::bad_request("\u201c" + std::string(given) + "\u201d isn't a file inside the model folder.");
  return text;
}

std::optional<fs::path> primary_rvi_path(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  if (primary_rvi && !primary_rvi->empty()) {
    fs::path recorded = model_dir / *primary_rvi;
    // A recorded name whose file is gone falls through to the inferred choice below.
    if (is_file(recorded)) return recorded;
  }
  if (auto chosen = model_reader::choose_main_rvi(model_dir).name) return model_dir / *chosen;
  return std::nullopt;
}

namespace {

// The .rvi's lines as Raven reads them, its redirects followed; none without an .rvi.
std::optional<std::string> rvi_lines(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  auto rvi = primary_rvi_path(model_dir, primary_rvi);
  if (!rvi) return std::nullopt;
  return model_reader::rvi_lines(model_reader::read(model_dir, rvi->filename().string()));
}

}  // namespace

std::optional<Window> simulation_window(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  const auto rvi = primary_rvi_path(model_dir, primary_rvi);
  if (!rvi) return std::nullopt;
  const auto read = model_reader::simulation_window(model_reader::read(model_dir, rvi->filename().string()));
  if (!read) return std::nullopt;
  Window window{read->start, read->duration_days};
  // A duration that carries the end beyond the representable dates yields no window at all, so a
  // window returned from here has an end.
  if (!window.end()) return std::nullopt;
  return window;
}

std::optional<std::string> evaporation_method(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  const auto text = rvi_lines(model_dir, primary_rvi);
  if (!text) return std::nullopt;
  std::vector<raven_text::Span> spans;
  for (auto line : text::split_lines(*text)) {
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    raven_text::token_spans(code, spans);
    // An :Evaporation line without a method is passed over like any other short line, and the
    // search goes on. The first line that names one decides: ":Evaporation pet_hamon" returns
    // "PET_HAMON".
    if (spans.size() < 2) continue;
    if (code.substr(spans[0].start, spans[0].end - spans[0].start) != ":Evaporation") continue;
    return text::to_upper_ascii(code.substr(spans[1].start, spans[1].end - spans[1].start));
  }
  return std::nullopt;
}

std::optional<ForcingWindow> forcing_window(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  auto coverage = data_pipeline::forcing_coverage(model_reader::read_folder(model_dir, primary_rvi));
  if (!coverage) return std::nullopt;
  return ForcingWindow{coverage->start, coverage->end};
}

std::vector<std::string> forcing_variables(std::string_view rvt_text) {
  std::vector<std::string> names;
  std::vector<raven_text::Span> spans;
  // True between :MultiData and :EndMultiData, because a :Parameters line counts only there. A
  // block that is never closed stays open to the end of the text.
  bool in_multidata = false;
  for (auto line : text::split_lines(rvt_text)) {
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    raven_text::token_spans(code, spans);
    if (spans.empty()) continue;
    auto token = [&](std::size_t k) { return code.substr(spans[k].start, spans[k].end - spans[k].start); };
    // Raven knows its commands in their own letter case only: ":multidata" heads no block.
    const std::string_view keyword = token(0);
    if (keyword == ":Data") {
      if (spans.size() > 1) names.push_back(text::to_upper_ascii(token(1)));
    } else if (keyword == ":MultiData") {
      in_multidata = true;
    } else if (keyword == ":Parameters") {
      // Token 0 is the keyword itself, so names start at 1: ":Parameters TEMP_MIN TEMP_MAX" adds
      // both.
      if (in_multidata)
        for (std::size_t k = 1; k < spans.size(); ++k) names.push_back(text::to_upper_ascii(token(k)));
    } else if (keyword == ":EndMultiData") {
      in_multidata = false;
    }
  }
  // unique drops only neighbouring repeats, so the sort has to come first: TEMP_MAX, PRECIP,
  // TEMP_MAX becomes PRECIP, TEMP_MAX. The binary search in check_replacement relies on this order
  // as well.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// forcing_variables of a file, from its command lines alone: the file replaced may be a
// forcing record of gigabytes.
std::vector<std::string> file_forcing_variables(const fs::path& path) {
  std::string commands;
  model_reader::scan_command_lines(path, [&](std::size_t, std::string_view line, std::uint64_t) {
    // The added newline keeps commands apart when forcing_variables splits the collected text
    // again.
    commands.append(line).push_back('\n');
    return true;
  });
  return forcing_variables(commands);
}

}  // namespace

std::vector<std::string> check_replacement(const fs::path& model_dir, const fs::path& target, std::string_view bytes,
                                           const std::optional<Window>& window) {
  const std::string raw_ext = target.extension().native();
  // A name with no extension, or with a bare dot, has nothing to check, and bytes that aren't
  // UTF-8 must not end up in the warning text below.
  if (raw_ext.size() < 2 || !text::is_valid_utf8(raw_ext)) return {};
  const std::string ext = text::to_lower_ascii(std::string_view(raw_ext).substr(1));
  if (ext.size() < 2 || !ext.starts_with("rv")) return {};
  // Latin-1 and Windows-1252 are text too; NUL bytes or a UTF-16 mark are not.
  const bool binary = bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xFF\xFE") ||
                      bytes.starts_with("\xFE\xFF");
  // Ends the checks with this single warning, since neither variables nor dates can be looked for
  // in such bytes.
  if (binary) return {"It isn't a text file, so Raven can't read it as a ." + ext + " file."};
  if (ext != "rvt") return {};

  std::vector<std::string> warnings;
  const auto current = file_forcing_variables(target);
  const auto offered = forcing_variables(bytes);
  std::vector<std::string> missing;
  for (const auto& name : current)
    if (!std::binary_search(offered.begin(), offered.end(), name)) missing.push_back(name);
  // With PRECIP and TEMP_MAX in the present file and only PRECIP in the upload, TEMP_MAX is
  // reported. An upload that names no variable gets no such warning: it may consist of redirects,
  // which forcing_variables doesn't follow, so its variables could still come from those files.
  if (!missing.empty() && !offered.empty())
    warnings.push_back("It doesn't have " + text::join(missing, ", ") + ", which the current file provides.");

  // Taken from the uploaded bytes, as the file on disk is still the old one. When either the
  // coverage or the window is unknown, the dates are not compared.
  const auto coverage = data_pipeline::forcing_coverage(bytes, model_dir, 0, model_dir);
  if (window && coverage)
    if (auto warning = coverage_warning(*coverage, *window)) warnings.push_back(std::move(*warning));
  return warnings;
}

std::vector<std::string> model_input_files(const model_reader::Model& model) {
  std::vector<std::string> found;
  for (const model_reader::ModelFile& f : model.files) {
    if (!f.readable() || f.outside) continue;
    // A file reached through two redirects is listed where it was first met. The linear search
    // keeps that reading order, which a sorted set would lose.
    if (std::find(found.begin(), found.end(), f.label) == found.end()) found.push_back(f.label);
  }
  return found;
}

}  // namespace tolvane::model_changes
