/*
 * Reads and changes the process's environment behind one reader-writer lock: lookups and listings
 * share it, a change takes it alone.
 */
#include "core/environment.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace tolvane::environment {

namespace {

std::shared_mutex& lock() {
  static std::shared_mutex m;
  return m;
}

}  // namespace

std::optional<std::string> get(const std::string& name) {
  std::shared_lock read(lock());
  // Copied while the lock is held: a later setenv or unsetenv may overwrite or free what getenv
  // points to.
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

std::vector<std::string> entries() {
  std::shared_lock read(lock());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

void set(const std::string& name, const std::optional<std::string>& value) {
  std::unique_lock write(lock());
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace tolvane::environment
