#pragma once
// A small file system for tests of a full disk: a tmpfs mounted at a folder (the suite runs
// as root; mounted() says whether it could be), and a filler that leaves so many bytes free.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::testing {

inline std::uintmax_t free_bytes(const std::filesystem::path& dir) {
  struct statvfs st {};
  return ::statvfs(dir.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize : 0;
}

// Fills the file system until `left` bytes stay free.
inline void fill_leaving(const std::filesystem::path& dir, std::uintmax_t left) {
  std::ofstream filler(dir / "filler", std::ios::binary | std::ios::app);
  const std::string block(4096, 'f');
  while (free_bytes(dir) > left + block.size() && filler.write(block.data(), block.size())) filler.flush();
}

// A tmpfs of the given size at `dir`, unmounted with the object.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace tolvane::testing
