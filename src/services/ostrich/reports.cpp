/*
 * Picks Ostrich's version and its first few error messages out of the reports it writes. The
 * folder functions fetch the text and pass it to version_in or errors_in, which go through it line
 * by line. A line becomes a message only when counts_as_error accepts it and something follows its
 * first colon.
 */
#include "services/ostrich/reports.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"

#include <cctype>
#include <vector>

namespace tolvane::ostrich {

namespace {

constexpr std::size_t kMaxMessages = 3;

// Ostrich's own report lines: a label in capitals padded with blanks, then " : ". Many
// labels name no error ("NON-UNIQUE PARAMETER NAME", "PARAMETER BOUNDS"), yet they are the
// cause it stopped.
bool is_report_line(std::string_view line) {
  const auto sep = line.find(" : ");
  if (sep == std::string_view::npos) return false;
  const auto label = text::trim(line.substr(0, sep));
  // Digits, hyphens and blanks may stand in a label, but it needs a capital and no small letter:
  // "PARAMETER BOUNDS : x" passes, "Cost : 5" and "12 : 30" do not.
  bool capital = false;
  for (char c : label) {
    // The cast matters because islower and isupper are undefined for negative char values.
    if (std::islower(static_cast<unsigned char>(c))) return false;
    capital |= std::isupper(static_cast<unsigned char>(c)) != 0;
  }
  return capital;
}

bool counts_as_error(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return false;
  // ostin_text writes no constraints, so this notice is no cause of a failure.
  if (line.find("No constraints specified") != std::string_view::npos) return false;
  if (line.find("Defaulting to") != std::string_view::npos) return false;
  return text::to_upper_ascii(line).find("ERROR") != std::string::npos || is_report_line(line);
}

}  // namespace

std::optional<std::string> version_in(std::string_view output_text) {
  std::optional<std::string> found;
  for (std::string_view line : text::split_lines(output_text)) {
    line = text::trim(line);
    if (found || !line.starts_with("OSTRICH version")) continue;
    line.remove_prefix(std::string_view("OSTRICH version").size());
    auto pieces = text::split_ws(text::trim(line));
    // A line with nothing after the words leaves the result empty, so a later line can still
    // supply it.
    if (!pieces.empty()) found = std::string(pieces.front());
  }
  return found;
}

std::optional<std::string> errors_in(std::string_view error_text) {
  std::vector<std::string> messages;
  for (std::string_view line : text::split_lines(error_text)) {
    line = text::trim(line);
    if (messages.size() >= kMaxMessages || !counts_as_error(line)) continue;
    // counts_as_error has made sure of a colon. The cut is at the first one, so "ERROR: bad value:
    // 5" gives "bad value: 5". Blank messages do not use up one of the places.
    auto message = text::trim(line.substr(line.find(':') + 1));
    if (!message.empty()) messages.emplace_back(message);
  }
  if (messages.empty()) return std::nullopt;
  return text::join(messages, "; ");
}

std::optional<std::string> ostrich_version(const std::filesystem::path& folder) {
  auto text = files::try_read_file(folder / "OstOutput0.txt");
  return text ? version_in(*text) : std::nullopt;
}

std::optional<std::string> ostrich_errors(const std::filesystem::path& folder) {
  auto text = files::try_read_file(folder / "OstErrors0.txt");
  return text ? errors_in(*text) : std::nullopt;
}

}  // namespace tolvane::ostrich
