/*
 * Builds the JSON answers about the engines for the settings view. A status or a test first checks
 * the file through executable_problem_for and only then asks the identity functions what the
 * program is. The status takes what is already known about Raven, while the test needs a definite
 * kind. Failures come back as objects with a message, not as exceptions thrown here.
 */
#include "services/settings/engine_status.hpp"

#include "core/time.hpp"
#include "core/text.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/identity.hpp"

namespace tolvane::settings {

namespace {

constexpr std::string_view kRavenDownloads = "https://raven.uwaterloo.ca/Downloads.html";
constexpr std::string_view kOstrichDownloads = "https://www.civil.uwaterloo.ca/envmodelling/Ostrich.html";

// Keeps the key in the answer with an explicit null when there is no value.
json::value optional_text(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

// Leaves "path" out altogether when none is known, and adds the download hints for the engine
// named.
json::object unavailable(const std::optional<std::string>& path, std::string message, std::string_view name) {
  json::object o{{"available", false}};
  if (path) o["path"] = *path;
  o["message"] = std::move(message);
  o["download_info"] = download_info(name);
  return o;
}

json::object failed_test(std::string message, const std::string& path) {
  return {{"success", false}, {"message", std::move(message)}, {"path", path}};
}

}  // namespace

// The name must match "Ostrich" exactly, capital included; another spelling gets the Raven hints.
json::object download_info(std::string_view program_name) {
  if (program_name == "Ostrich")
    return {{"url", kOstrichDownloads},
            {"instructions",
             {"1. Download Ostrich from its University of Waterloo page (the zip has Windows and Linux programs; on "
              "macOS, build it from the DOI-BOR source)",
              "2. Unzip it, for example into your Downloads folder or next to Raven",
              "3. Reopen Settings: Tolvane finds Ostrich in those places. Otherwise browse to "
              "Ostrich/Linux/openmpi/<version>/Ostrich in the zip (the serial program, not OstrichMPI), make it "
              "executable (chmod +x) and save"}},
            {"platform", "linux"},
            {"expected_location", "Ostrich.exe (Windows) or Ostrich (macOS, Linux)"}};
  return {{"url", kRavenDownloads},
          {"instructions",
           {"1. Download Raven from the official Downloads page",
            "2. Extract or build the executable for your platform",
            "3. In Settings, browse to the executable and save the path"}},
          {"platform", "linux"},
          {"expected_location", "Raven.exe (Windows) or Raven (Unix)"}};
}

json::object probe_engine_status(const std::optional<std::string>& path, std::string_view program_name) {
  const std::string name(program_name);
  if (!path) return unavailable(std::nullopt, name + " executable not found", name);
  // The file is checked before a version is looked up, so a path that no longer leads to an
  // executable file is reported as such, whatever version is known for it.
  if (auto problem = executable_problem_for(*path, name)) return unavailable(path, *problem, name);
  auto version = known_version(*path);
  std::string message = name + " executable found";
  if (name == "Raven") {
    // Never waits for a probe: a program that hangs must not hold up the settings.
    auto identity = identity_if_known(*path);
    // With no identity yet, Raven is still reported as available and the message says the check is
    // under way. Once it is known not to be Raven, the answer turns to unavailable. A version from
    // known_version wins over the one in the identity.
    if (!identity) message += "; checking what it is";
    else if (identity->is_not_raven()) return unavailable(path, std::string(kNotRavenMessage), name);
    else if (!version) version = identity->version();
  }
  return {{"available", true}, {"path", *path}, {"version", optional_text(version)}, {"message", std::move(message)}};
}

// program_name only shapes the messages; the identity asked for is Raven's whatever the name. A
// blank path is answered without "path", as there is nothing to echo.
json::object test_executable(const std::string& path, std::string_view program_name) {
  const std::string name(program_name);
  if (text::trim(path).empty()) return {{"success", false}, {"message", "No " + name + " path provided"}};
  if (auto problem = executable_problem_for(path, name)) return failed_test(*problem, path);
  auto identity = raven_identity(path);
  // NotRaven and NoAnswer get separate messages: the first says the file is another program, the
  // second gives the reason no version came back. Only the Raven kind goes on to the success
  // answer.
  switch (identity.kind()) {
    case Identity::Kind::NotRaven: return failed_test(std::string(kNotRavenMessage), path);
    case Identity::Kind::NoAnswer:
      return failed_test(name + " didn't answer when asked for its version (" + identity.reason() +
                             "). Check that this is the Raven executable and that it can run on this computer.",
                         path);
    case Identity::Kind::Raven: break;
  }
  return {{"success", true},
          {"message", "Valid " + name + " executable"},
          {"version", optional_text(identity.version())},
          {"path", path}};
}

// Raven alone decides the result: with it, 2 of 2 are healthy and critical_failed is empty;
// without it, 1 of 2 is healthy and critical_failed holds "raven_executable".
json::object system_health_summary(bool raven_available) {
  json::array critical;
  if (!raven_available) critical.push_back("raven_executable");
  return {{"status", raven_available ? "healthy" : "unhealthy"},
          {"timestamp", timefmt::now_rfc3339(timefmt::Offset::Numeric)},
          {"summary",
           {{"total", 2},
            {"healthy", raven_available ? 2 : 1},
            {"critical_failed", std::move(critical)},
            {"warning_failed", json::array{}}}}};
}

}  // namespace tolvane::settings
