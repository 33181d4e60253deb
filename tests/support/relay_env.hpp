#pragma once
// A file environment that hands every operation to the one a test puts in, or carries it
// out itself when none is: a server is built with it, and a test swaps its faults in and
// out around the requests they are for.
#include "core/file_env.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace tolvane::testing {

class RelayEnv : public files::Env {
 public:
  void relay_to(std::shared_ptr<files::Env> to) {
    std::lock_guard lock(mutex_);
    to_ = std::move(to);
  }

  void write(const std::filesystem::path& target, std::string_view bytes, files::Flush flush,
             unsigned mode) override {
    if (auto to = current()) to->write(target, bytes, flush, mode);
    else files::Env::write(target, bytes, flush, mode);
  }
  void copy(const std::filesystem::path& from, const std::filesystem::path& to, files::Flush flush) override {
    if (auto t = current()) t->copy(from, to, flush);
    else files::Env::copy(from, to, flush);
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto t = current()) t->rename(from, to);
    else files::Env::rename(from, to);
  }
  void remove(const std::filesystem::path& path) override {
    if (auto t = current()) t->remove(path);
    else files::Env::remove(path);
  }

 private:
  std::shared_ptr<files::Env> current() {
    std::lock_guard lock(mutex_);
    return to_;
  }
  std::mutex mutex_;
  std::shared_ptr<files::Env> to_;
};

// Relays to `to` for the scope.
class Relaying {
 public:
  Relaying(RelayEnv& relay, std::shared_ptr<files::Env> to) : relay_(relay) { relay_.relay_to(std::move(to)); }
  ~Relaying() { relay_.relay_to(nullptr); }
  Relaying(const Relaying&) = delete;
  Relaying& operator=(const Relaying&) = delete;

 private:
  RelayEnv& relay_;
};

}  // namespace tolvane::testing
