#pragma once
// A file environment that hands every operation to the one a test puts in, or carries it
// out itself when none is: a server is built with it, and a test swaps its faults in and
// out around the requests they are for.
#include "core/file_env.hpp"
#include "support/test_server.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace tolvane::testing {

class RelayEnv : public files::EnvWrapper {
 public:
  void relay_to(std::shared_ptr<files::Env> to) {
    std::lock_guard lock(mutex_);
    to_ = std::move(to);
  }

 protected:
  std::shared_ptr<files::Env> target() override {
    std::lock_guard lock(mutex_);
    return to_ ? to_ : files::plain_env();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<files::Env> to_;
};

// A server whose stores and hubs change files through `relay`.
inline ServerConfig relaying(const std::shared_ptr<RelayEnv>& relay) {
  ServerConfig config;
  config.file_env = relay;
  return config;
}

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
