#pragma once
// One mutex per key, made on first use and dropped once nobody holds or waits for it.
#include <map>
#include "core/concurrency/async_mutex.hpp"
#include "core/thread_safety.hpp"
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvane::project_store {

// A held lock; keeps its mutex alive until released.
class ProjectLock {
 public:
  ProjectLock() = default;
  explicit ProjectLock(std::shared_ptr<std::mutex> m) : mutex_(std::move(m)), lock_(*mutex_) {}
  bool owns_lock() const { return lock_.owns_lock(); }
  void unlock() {
    also_.reset();
    lock_.unlock();
  }
  // Holds a second key's lock too, released before this one.
  void also_hold(ProjectLock other) { also_ = std::make_unique<ProjectLock>(std::move(other)); }

 private:
  std::shared_ptr<std::mutex> mutex_;  // declared first: outlives the lock below
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<ProjectLock> also_;  // declared last: released first
};

class KeyedMutexes {
 public:
  // Blocks until the key's mutex is held.
  ProjectLock acquire(std::string_view key);

 private:
  Mutex registry_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> mutexes_ GUARDED_BY(registry_mutex_);
};

// One task mutex per key, made on first use and dropped once nobody holds or waits for it.
class KeyedAsyncMutexes {
 public:
  std::shared_ptr<concurrency::AsyncMutex> get(std::string_view key);

 private:
  Mutex registry_mutex_;
  std::map<std::string, std::weak_ptr<concurrency::AsyncMutex>, std::less<>> mutexes_ GUARDED_BY(registry_mutex_);
};

}  // namespace tolvane::project_store
