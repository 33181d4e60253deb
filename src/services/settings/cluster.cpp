/*
 * Turns the "cluster" object inside the simulation preferences into a ClusterSettings, refusing a
 * bad value with an error that names the setting. cluster_part finds the object; read_into walks
 * its members and uses the tables of names, folders and bounds to pick the check and the field for
 * a key. A proposed change and stored preferences both take this path and so meet the same value
 * checks: the first keeps only the verdict, the second the values. Keys absent from the object
 * leave the struct's defaults in place.
 */
#include "services/settings/cluster.hpp"

#include "core/app_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvane::settings {

namespace {

constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxFolderLength = 4096;

// Ties a JSON key to the field it fills and to its inclusive range. checked_number compares in
// signed 64 bits, so both limits must fit in an int64_t.
struct Bound {
  std::string_view key;
  std::uint64_t ClusterSettings::*field;
  std::uint64_t low, high;
};

constexpr std::array<Bound, 3> kBounds{{
    {"time_limit_minutes", &ClusterSettings::time_limit_minutes, 1, 525600},  // a year
    {"memory_mb", &ClusterSettings::memory_mb, 1, 16777216},                 // 16 TB
    {"max_jobs", &ClusterSettings::max_jobs, 1, 100000},
}};

struct Name {
  std::string_view key;
  std::string ClusterSettings::*field;
};

constexpr std::array<Name, 3> kNames{{
    {"partition", &ClusterSettings::partition},
    {"account", &ClusterSettings::account},
    {"qos", &ClusterSettings::qos},
}};

constexpr std::array<Name, 2> kFolders{{
    {"work_dir", &ClusterSettings::work_dir},
    {"commands_dir", &ClusterSettings::commands_dir},
}};

[[noreturn]] void refuse(std::string_view key, std::string_view why) {
  throw AppError::bad_request(fmt::format("The cluster setting \"{}\" {}", key, why));
}

std::string string_of(std::string_view key, const json::value& v) {
  if (!v.is_string()) refuse(key, "must be text.");
  return std::string(v.get_string());
}

// Empty text passes, because all_of is true for an empty range; that is how "the cluster's
// default" gets through. The ASCII ranges are spelled out, so the locale has no say and the bytes
// of accented letters are refused.
bool plain_name(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

std::string checked_name(std::string_view key, const json::value& v) {
  std::string s = string_of(key, v);
  if (s.size() > kMaxNameLength)
    refuse(key, fmt::format("is {} characters long; a name has at most {}.", s.size(), kMaxNameLength));
  if (!plain_name(s))
    refuse(key, "may hold only letters, digits, '_', '.' and '-' (or be empty for the cluster's default).");
  return s;
}

std::string checked_folder(std::string_view key, const json::value& v) {
  std::string s = string_of(key, v);
  // Must come before the check of the first character: front() may not be called on an empty
  // string.
  if (s.empty()) return s;
  if (s.size() > kMaxFolderLength) refuse(key, fmt::format("is longer than {} characters.", kMaxFolderLength));
  // The length is given because the literal begins with a NUL; a view built from the bare pointer
  // would be empty and find nothing.
  if (s.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    refuse(key, "holds a line break or a NUL character.");
  if (s.front() != '/') refuse(key, "must be an absolute folder (starting with /) or empty.");
  return s;
}

// A JSON number may arrive signed, unsigned or as a double. A double counts only if converting it
// to an integer and back leaves it unchanged: 60.0 gives 60, while 60.5 comes back as 60.0 and
// leaves n empty. An empty n is refused with the same message as a number out of range.
std::uint64_t checked_number(const Bound& b, const json::value& v) {
  std::optional<std::int64_t> n;
  if (v.is_int64()) n = v.as_int64();
  else if (v.is_uint64() && v.as_uint64() <= b.high) n = static_cast<std::int64_t>(v.as_uint64());
  else if (v.is_double() && v.as_double() == static_cast<double>(static_cast<std::int64_t>(v.as_double())))
    n = static_cast<std::int64_t>(v.as_double());
  // Compared while still signed, since -5 cast to unsigned would be a huge number. For
  // time_limit_minutes, 1 and 525600 pass, 0 and 525601 do not.
  if (!n || *n < static_cast<std::int64_t>(b.low) || *n > static_cast<std::int64_t>(b.high))
    refuse(b.key, fmt::format("must be a whole number from {} to {}.", b.low, b.high));
  return static_cast<std::uint64_t>(*n);
}

// Reads every member of `cluster` into `into`, refusing the first bad one.
void read_into(ClusterSettings& into, const json::object& cluster) {
  // Fields are set as members are read, so a refusal leaves `into` partly filled. Both callers
  // pass a local object that is lost with the exception.
  for (const auto& member : cluster) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    if (key == "scheduler") {
      const std::string s = string_of(key, v);
      if (s != "none" && s != "slurm") refuse(key, "must be \"none\" or \"slurm\".");
      into.scheduler = s;
      continue;
    }
    if (auto n = std::find_if(kNames.begin(), kNames.end(), [&](const Name& x) { return x.key == key; });
        n != kNames.end()) {
      into.*(n->field) = checked_name(key, v);
      continue;
    }
    if (auto f = std::find_if(kFolders.begin(), kFolders.end(), [&](const Name& x) { return x.key == key; });
        f != kFolders.end()) {
      into.*(f->field) = checked_folder(key, v);
      continue;
    }
    if (auto b = std::find_if(kBounds.begin(), kBounds.end(), [&](const Bound& x) { return x.key == key; });
        b != kBounds.end()) {
      into.*(b->field) = checked_number(*b, v);
      continue;
    }
    // Unknown keys are refused, not skipped, so a new setting needs a table entry here as well as
    // a line in cluster_defaults.
    throw AppError::bad_request(fmt::format("There is no cluster setting \"{}\".", key));
  }
}

// Null when a level on the way is missing or is not an object. The value found may itself be of
// another type, so callers test it.
const json::value* cluster_part(const json::value& preferences) {
  const auto* prefs = preferences.if_object();
  const auto* simulation = prefs ? json::find(*prefs, "simulation") : nullptr;
  const auto* members = simulation ? simulation->if_object() : nullptr;
  return members ? json::find(*members, "cluster") : nullptr;
}

}  // namespace

json::object cluster_defaults() {
  const ClusterSettings d;
  // Signed, as a number read back from the file is: the document compares equal after a save.
  const auto number = [](std::uint64_t n) { return static_cast<std::int64_t>(n); };
  return {{"scheduler", d.scheduler},
          {"partition", d.partition},
          {"account", d.account},
          {"qos", d.qos},
          {"time_limit_minutes", number(d.time_limit_minutes)},
          {"memory_mb", number(d.memory_mb)},
          {"max_jobs", number(d.max_jobs)},
          {"work_dir", d.work_dir},
          {"commands_dir", d.commands_dir}};
}

void check_cluster_change(const json::value& preferences_patch) {
  const json::value* cluster = cluster_part(preferences_patch);
  if (!cluster) return;
  if (!cluster->is_object())
    throw AppError::bad_request("The cluster settings must be an object, such as {\"scheduler\": \"slurm\"}.");
  ClusterSettings ignored;
  read_into(ignored, cluster->get_object());
}

ClusterSettings cluster_settings(const json::value& preferences) {
  ClusterSettings s;
  const json::value* cluster = cluster_part(preferences);
  // A "cluster" value that is not an object is passed over and the defaults stand, whereas
  // check_cluster_change refuses it.
  if (cluster && cluster->is_object()) read_into(s, cluster->get_object());
  return s;
}

}  // namespace tolvane::settings
