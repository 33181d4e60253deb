#include "services/project_store/project_locks.hpp"

namespace tolvane::project_store {

namespace {

// The key's mutex, made when nobody refers to one; the caller holds the registry's mutex.
template <class M>
std::shared_ptr<M> find_or_make(std::map<std::string, std::weak_ptr<M>, std::less<>>& mutexes, std::string_view key) {
  std::shared_ptr<M> m;
  auto it = mutexes.find(key);
  if (it != mutexes.end()) m = it->second.lock();
  if (!m) {
    // Forget mutexes nobody refers to any more before adding one.
    std::erase_if(mutexes, [](const auto& kv) { return kv.second.expired(); });
    m = std::make_shared<M>();
    mutexes.insert_or_assign(std::string(key), m);
  }
  return m;
}

}  // namespace

ProjectLock KeyedMutexes::acquire(std::string_view key) {
  std::shared_ptr<std::mutex> m;
  {
    MutexLock guard(registry_mutex_);
    m = find_or_make(mutexes_, key);
  }
  return ProjectLock(std::move(m));
}

std::shared_ptr<concurrency::AsyncMutex> KeyedAsyncMutexes::get(std::string_view key) {
  MutexLock guard(registry_mutex_);
  return find_or_make(mutexes_, key);
}

}  // namespace tolvane::project_store
