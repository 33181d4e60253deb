#pragma once
// Reading the two reports Ostrich leaves in its working folder: the version from
// "OstOutput0.txt" and the first causes it gave up from "OstErrors0.txt".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ostrich {

// The first word after "OSTRICH version" (Ostrich's build date, yy.mm.dd); none when the
// file cannot be read or names none.
std::optional<std::string> ostrich_version(const std::filesystem::path& folder);
std::optional<std::string> version_in(std::string_view output_text);

// Up to three messages, joined with "; "; none when the file cannot be read or holds none.
std::optional<std::string> ostrich_errors(const std::filesystem::path& folder);
std::optional<std::string> errors_in(std::string_view error_text);

}  // namespace tolvane::ostrich
