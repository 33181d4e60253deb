#include "services/project_store/project_locks.hpp"

namespace tolvane::project_store {

ProjectLock KeyedMutexes::acquire(std::string_view key) {
  std::shared_ptr<std::mutex> m;
  {
    MutexLock guard(registry_mutex_);
    auto it = mutexes_.find(key);
    if (it != mutexes_.end()) m = it->second.lock();
    if (!m) {
      // Forget mutexes nobody refers to any more before adding one.
      std::erase_if(mutexes_, [](const auto& kv) { return kv.second.expired(); });
      m = std::make_shared<std::mutex>();
      mutexes_.insert_or_assign(std::string(key), m);
    }
  }
  return ProjectLock(std::move(m));
}

}  // namespace tolvane::project_store
