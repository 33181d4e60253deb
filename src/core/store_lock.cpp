/*
 * Makes the store's folder, opens its lock file and asks for an exclusive flock without waiting.
 * The descriptor then belongs to the returned StoreLock, whose destructor closes it when the last
 * shared owner goes. The file itself stays behind, so finding it doesn't mean that the store is in
 * use.
 */
#include "core/store_lock.hpp"

#include "core/app_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLockFile = "tolvane.lock";
}  // namespace

std::string store_in_use_text(const fs::path& store) {
  return "Tolvane is already running on this store (" + store.string() + ")";
}

StoreInUse::StoreInUse(const fs::path& store) : std::runtime_error(store_in_use_text(store)) {}

std::shared_ptr<const StoreLock> StoreLock::take(const fs::path& store) {
  std::error_code ec;
  fs::create_directories(store, ec);
  if (ec) throw AppError::io(ec, store, "make the folder");
  const fs::path file = store / kLockFile;
  // Close-on-exec: a Raven started by this program must not keep the store locked after it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw AppError::io_from_errno(errno, file, "open");
  int taken = 0;
  do taken = ::flock(fd, LOCK_EX | LOCK_NB);
  while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    // close may change errno, so flock's value is kept first.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) throw StoreInUse(store);
    throw AppError::io_from_errno(err, file, "lock");
  }
  // make_shared can't reach the private constructor.
  return std::shared_ptr<const StoreLock>(new StoreLock(store, fd));
}

StoreLock::~StoreLock() { ::close(fd_); }

}  // namespace tolvane::files
