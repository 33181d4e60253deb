#pragma once
// One program per store: an advisory lock on a file in the store, held for the life of the
// process that took it. The start-up tidies (scratch folders, temporaries, half-done
// changes) belong to the program holding it: another's would break that one's live work.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tolvane::files {

// The store is held by another program: what() is the sentence to show.
class StoreInUse : public std::runtime_error {
 public:
  explicit StoreInUse(const std::filesystem::path& store);
};

class StoreLock {
 public:
  // The lock of `store` (made when missing), taken at once; throws StoreInUse while another
  // program holds it, and AppError when the lock file cannot be opened.
  static std::shared_ptr<const StoreLock> take(const std::filesystem::path& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  const std::filesystem::path& store() const { return store_; }

 private:
  StoreLock(std::filesystem::path store, int fd) : store_(std::move(store)), fd_(fd) {}
  std::filesystem::path store_;
  int fd_;
};

// "Tolvane is already running on this store ({store})."
std::string store_in_use_text(const std::filesystem::path& store);

}  // namespace tolvane::files
