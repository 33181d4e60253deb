/*
 * Turns a comma-separated filter text into spdlog levels and hands out named loggers that write to
 * one shared console sink. Installing a filter replaces the stored one, makes a new default logger
 * and re-levels the loggers already registered; a logger asked for later takes its level from the
 * stored filter when it is created. The filter and the sink are shared state under one mutex,
 * which the two entry points that touch them take.
 */
#include "core/logging.hpp"
#include "core/environment.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::logging {

namespace {

struct Filter {
  spdlog::level::level_enum base = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
};

std::mutex g_mutex;
Filter g_filter{spdlog::level::info, {{"tolvane", spdlog::level::debug}}};
spdlog::sink_ptr g_sink;

bool parse_level(std::string_view s, spdlog::level::level_enum& out) {
  static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto& [name, lvl] : kLevels)
    if (s == name) {
      out = lvl;
      return true;
    }
  return false;
}

// Starts from a base of err, so "tolvane=debug" alone leaves other targets at err. Empty items are
// skipped, and a text with no items is a failure. On failure `f` may be partly filled.
bool parse_filter(std::string_view text, Filter& f) {
  f = Filter{spdlog::level::err, {}};
  bool any = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    spdlog::level::level_enum lvl;
    if (eq == std::string_view::npos) {
      if (!parse_level(item, lvl)) return false;
      f.base = lvl;
    } else {
      if (!parse_level(item.substr(eq + 1), lvl)) return false;
      f.targets.emplace_back(std::string(item.substr(0, eq)), lvl);
    }
    any = true;
  }
  return any;
}

// The longest matching prefix wins, and of equal ones the last: with "info,tolvane=debug",
// "tolvane::api" gets debug and "other" gets info. The caller holds g_mutex.
spdlog::level::level_enum level_for(std::string_view target) {
  std::size_t best = 0;
  auto lvl = g_filter.base;
  for (auto& [prefix, l] : g_filter.targets)
    if (target.starts_with(prefix) && prefix.size() >= best) {
      best = prefix.size();
      lvl = l;
    }
  return lvl;
}

void ensure_sink() {
  if (g_sink) return;
  g_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  g_sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v",
                                                                    spdlog::pattern_time_type::utc));
}

}  // namespace

bool install(std::string_view filter) {
  std::lock_guard lock(g_mutex);
  Filter f;
  bool ok = parse_filter(filter, f);
  if (!ok) parse_filter(kDefaultFilter, f);
  g_filter = f;
  ensure_sink();
  auto def = std::make_shared<spdlog::logger>("tolvane", g_sink);
  def->set_level(level_for("tolvane"));
  def->flush_on(spdlog::level::info);
  spdlog::set_default_logger(def);
  // Loggers handed out before this call keep their identity and only change level, so references
  // held elsewhere follow the new filter.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level_for(l->name())); });
  return ok;
}

bool install_from_env() {
  auto v = environment::get("TOLVANE_LOG");
  return install(v && !v->empty() ? std::string_view(*v) : kDefaultFilter);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  std::string name(target);
  // Registering a name twice makes spdlog throw; the lookup and the registration therefore share
  // one lock.
  if (auto l = spdlog::get(name)) return l;
  ensure_sink();
  auto l = std::make_shared<spdlog::logger>(name, g_sink);
  l->set_level(level_for(name));
  l->flush_on(spdlog::level::info);
  spdlog::register_logger(l);
  return l;
}

}  // namespace tolvane::logging
