#pragma once
// The one way the services change files: the atomic write, the copy, the rename and the
// removal, behind one small object that a test replaces, or tells through
// TOLVANE_FILE_FAULT where to fail or to stop the process, for any writer at once.
#include "core/atomic_write.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::files {

enum class Op { Write, Copy, Rename, Remove };

class Env {
 public:
  virtual ~Env() = default;

  // The atomic write: the old bytes or the new ones under the target's name.
  virtual void write(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
                     unsigned new_file_mode = kNewFileMode);
  // The regular file `from` over `to`, through a temporary file beside `to` and a rename:
  // neither a kill nor a full disk leaves part of a copy under the target's name, and a
  // failed copy removes its temporary. A full disk throws disk_full_text's sentence.
  virtual void copy(const std::filesystem::path& from, const std::filesystem::path& to, Flush flush = Flush::Durable);
  // One rename, then the folder flushed so that it survives a power cut.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // A file, or a folder with everything in it; a missing path is no error. A folder is
  // first renamed to its marked name (removal_name), so that a removal cut by a kill is
  // finished by the start-up sweep instead of leaving part of the folder under its name.
  virtual void remove(const std::filesystem::path& path);

  // The write, but a target that is a symbolic link stays one: the file it points to gets
  // the new bytes (as atomic_write_through_link).
  void write_through_link(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
                          unsigned new_file_mode = kNewFileMode);
  // The rename and the removal for clean-up that may fail without harm (scratch folders, a
  // file left behind): false instead of an error.
  bool try_rename(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
  bool try_remove(const std::filesystem::path& path) noexcept;

 protected:
  // Runs before every operation: the standard one acts on TOLVANE_FILE_FAULT. True when
  // the write or copy is to put half its bytes in its temporary file and end the process.
  virtual bool before(Op op, const std::filesystem::path& path);
};

// The process's environment.
Env& env();
// Puts `replacement` in place of the process's environment (tests, while no operation is
// under way); null restores the standard one.
void set_env(std::shared_ptr<Env> replacement);

// TOLVANE_FILE_FAULT="{action} {operation} {n} [{path part}]": at the n-th operation of that
// kind (write, copy, rename, remove or any) on a path holding the path part, counted from
// when the plan was set. Actions: "kill" ends the process with SIGKILL before the
// operation, "cut" writes half of a write or a copy into its temporary file and then ends
// it so, "nospace" fails with the disk-full error, "io" with an input/output error, "hang"
// holds that operation and every later one for good (a step that no stop point ends).

// "The disk is full (12 KB free on /srv): nothing was changed.", naming the top folder of
// the file system that holds `folder`.
std::string disk_full_text(const std::filesystem::path& folder);
// Whether a failed write or copy means a full disk: ENOSPC or EDQUOT, or the EIO some file
// systems give when they fill, with less than `needed` bytes free.
bool is_disk_full(int err, const std::filesystem::path& folder, std::uintmax_t needed);

// Throws the error of a write or copy of `needed` bytes into `folder` that failed with
// `err`: the disk-full sentence (AppError Other) for a full disk, else Io.
[[noreturn]] void throw_write_failure(int err, const std::filesystem::path& folder, std::uintmax_t needed);

// ".{name}.removing-{8 hex}": where remove puts a folder before deleting it.
std::filesystem::path removal_name(const std::filesystem::path& folder);

}  // namespace tolvane::files
