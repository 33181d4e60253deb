#include "services/ostrich/reports.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"

#include <cctype>
#include <vector>

namespace tolvane::ostrich {

namespace {

constexpr std::size_t kMaxMessages = 3;

template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text::trim(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Ostrich's own report lines: a label in capitals padded with blanks, then " : ". Many
// labels name no error ("NON-UNIQUE PARAMETER NAME", "PARAMETER BOUNDS"), yet they are the
// cause it stopped.
bool is_report_line(std::string_view line) {
  const auto sep = line.find(" : ");
  if (sep == std::string_view::npos) return false;
  const auto label = text::trim(line.substr(0, sep));
  bool capital = false;
  for (char c : label) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    capital |= std::isupper(static_cast<unsigned char>(c)) != 0;
  }
  return capital;
}

bool counts_as_error(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return false;
  if (line.find("No constraints specified") != std::string_view::npos) return false;
  if (line.find("Defaulting to") != std::string_view::npos) return false;
  return text::to_upper_ascii(line).find("ERROR") != std::string::npos || is_report_line(line);
}

}  // namespace

std::optional<std::string> version_in(std::string_view output_text) {
  std::optional<std::string> found;
  for_each_line(output_text, [&](std::string_view line) {
    if (found || !line.starts_with("OSTRICH version")) return;
    line.remove_prefix(std::string_view("OSTRICH version").size());
    auto pieces = text::split_ws(text::trim(line));
    if (!pieces.empty()) found = std::string(pieces.front());
  });
  return found;
}

std::optional<std::string> errors_in(std::string_view error_text) {
  std::vector<std::string> messages;
  for_each_line(error_text, [&](std::string_view line) {
    if (messages.size() >= kMaxMessages || !counts_as_error(line)) return;
    auto message = text::trim(line.substr(line.find(':') + 1));
    if (!message.empty()) messages.emplace_back(message);
  });
  if (messages.empty()) return std::nullopt;
  std::string joined;
  for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
  return joined;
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
