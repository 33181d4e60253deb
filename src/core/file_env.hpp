#pragma once
// The one way the services change files: the atomic write, the copy, the rename, the
// removal, new folders, links, modes, the exclusive create and the start-up sweep, behind
// one small object handed to the stores and hubs when they are built. A
// test hands them one of its own (a FaultPlanEnv, or one that overrides an operation); a
// server in a child process is reached through TOLVANE_FILE_FAULT, which the process's
// environment follows.
#include "core/atomic_write.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tolvane::files {

// Read and Stat are no changes: a plan on "any" counts the changes only.
enum class Op { Write, Copy, Rename, Remove, MakeFolder, Link, SetMode, Create, Stream, Sweep, Read, Stat };

// Shared by every thread of the server (one, handed to every store and hub): the plain
// environment holds nothing that changes; a fault plan, and a FaultPlanEnv's power cut,
// guard themselves with a mutex. An environment a test hands in must be callable from any
// thread as well.
class Env {
 public:
  virtual ~Env() = default;

  // The atomic write: the old bytes or the new ones under the target's name.
  virtual void write(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
                     unsigned new_file_mode = kNewFileMode);
  // The atomic write of a file too large to hold: `fill` appends its bytes a piece at a
  // time, and they then replace the target as write's do. When `fill` throws, the target
  // stays as it was and no temporary is left.
  virtual void write_streamed(const std::filesystem::path& target, const std::function<void(StreamedWrite&)>& fill,
                              Flush flush = Flush::Durable, unsigned new_file_mode = kNewFileMode);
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
  // The folder and any missing folders above it; one that exists is no error. Durable
  // also flushes the folder that holds each new one, so that a power cut keeps them.
  virtual void make_folder(const std::filesystem::path& folder, Flush flush = Flush::None);
  // One new folder under a name that nothing holds yet, in a folder that exists: false,
  // with nothing changed, when the name is taken. `mode` before the umask.
  virtual bool make_new_folder(const std::filesystem::path& folder, Flush flush = Flush::None, unsigned mode = 0777);
  // A symbolic link at `link` that names `target`.
  virtual void link(const std::filesystem::path& target, const std::filesystem::path& link);
  // The permission bits of an existing file.
  virtual void set_mode(const std::filesystem::path& path, unsigned mode);
  // A file of these bytes under a name that nothing holds yet: false, with nothing
  // changed, when the name is taken. A write that fails removes the file. Durable flushes
  // the file and then its folder.
  virtual bool create_new(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::Durable,
                          unsigned mode = kNewFileMode);
  // A file opened for writing from its start (made, or emptied), for a child's output
  // streams: its descriptor, which the caller closes.
  virtual int open_stream(const std::filesystem::path& path);
  // The start-up sweep: what killed writers left in `dir`, `depth` folders down
  // (remove_temporaries).
  virtual void sweep(const std::filesystem::path& dir, int depth);

  // The reads, behind the seam so that a plan reaches them as it reaches the writes.
  // A regular file's whole bytes, opened without waiting (a pipe is never waited on):
  // Conflict "{name} is not a regular file" for a pipe, socket or device, Io naming the
  // file and the system's error when it cannot be read (a missing file included).
  virtual std::string read(const std::filesystem::path& file);
  // The same file opened for a reader that goes through it a piece at a time (a forcing
  // file too large to hold): its descriptor, which the caller closes; the errors of read.
  virtual int open_read(const std::filesystem::path& file);
  // stat(2) of the path, links followed: 0, or the errno with `out` untouched.
  virtual int stat(const std::filesystem::path& path, struct ::stat& out);

  // The write, but a target that is a symbolic link stays one: the file it points to gets
  // the new bytes (as atomic_write_through_link).
  void write_through_link(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
                          unsigned new_file_mode = kNewFileMode);
  // The rename and the removal for clean-up that may fail without harm (scratch folders, a
  // file left behind): false instead of an error.
  bool try_rename(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
  bool try_remove(const std::filesystem::path& path) noexcept;
  // make_folder, for a folder whose lack a later step reports: false instead of an error.
  bool try_make_folder(const std::filesystem::path& folder) noexcept;

 protected:
  // Runs before every operation; none in the plain environment. True when the write or
  // copy is to put half its bytes in its temporary file and end the process.
  virtual bool before(Op op, const std::filesystem::path& path);
};

// A fault plan "{action} {operation} {n} [{path part}]": at the n-th operation of that kind
// (write, copy, rename, remove, make_folder, link, set_mode, create, stream, sweep, read, stat
// or any change) on a
// path holding the path part, counted from when
// the plan was set. Actions: "kill" ends the process with SIGKILL before the operation,
// "cut" writes half of a write or a copy (all of a streamed write) into its temporary file
// and then ends it so,
// "nospace" fails with the disk-full error, "io" with an input/output error, "denied" with a
// permission error (what an unprivileged server meets; a test's server runs as root), "hang" holds
// that operation and every later one for good (a step that no stop point ends),
// "powercut" (FaultPlanEnv only) takes the power away: that operation and every later one
// fail with an input/output error and leave the disk alone, and restore_after_cut() then
// makes the watched trees what the cut left on the disk.
class FaultPlan;
class PowerCut;

// The plain environment with a fault plan, counted from its construction.
class FaultPlanEnv : public Env {
 public:
  explicit FaultPlanEnv(std::string plan);
  ~FaultPlanEnv() override;

  // For a power cut: a tree whose files it is judged on, read as it stands now.
  void watch(const std::filesystem::path& root);
  bool cut_came() const;
  // The power taken away now, where the plan did not reach its operation.
  void cut_power();
  // The watched trees as the cut left them: every write not yet flushed dropped, and every
  // entry made or removed since its folder's last flush.
  void restore_after_cut() const;

  void write(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
             unsigned new_file_mode = kNewFileMode) override;
  void write_streamed(const std::filesystem::path& target, const std::function<void(StreamedWrite&)>& fill,
                      Flush flush = Flush::Durable, unsigned new_file_mode = kNewFileMode) override;
  void copy(const std::filesystem::path& from, const std::filesystem::path& to, Flush flush = Flush::Durable) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
  void make_folder(const std::filesystem::path& folder, Flush flush = Flush::None) override;
  bool make_new_folder(const std::filesystem::path& folder, Flush flush = Flush::None,
                       unsigned mode = 0777) override;
  bool create_new(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::Durable,
                  unsigned mode = kNewFileMode) override;

 protected:
  bool before(Op op, const std::filesystem::path& path) override;

 private:
  std::unique_ptr<FaultPlan> plan_;
  std::unique_ptr<PowerCut> power_;
};

// Hands every operation to the environment target() names, held for the operation's
// length: a test's environment that changes a few operations derives from it and
// overrides those.
class EnvWrapper : public Env {
 public:
  void write(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Durable,
             unsigned new_file_mode = kNewFileMode) override;
  void write_streamed(const std::filesystem::path& target, const std::function<void(StreamedWrite&)>& fill,
                      Flush flush = Flush::Durable, unsigned new_file_mode = kNewFileMode) override;
  void copy(const std::filesystem::path& from, const std::filesystem::path& to, Flush flush = Flush::Durable) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
  void make_folder(const std::filesystem::path& folder, Flush flush = Flush::None) override;
  bool make_new_folder(const std::filesystem::path& folder, Flush flush = Flush::None,
                       unsigned mode = 0777) override;
  void link(const std::filesystem::path& target, const std::filesystem::path& link) override;
  void set_mode(const std::filesystem::path& path, unsigned mode) override;
  bool create_new(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::Durable,
                  unsigned mode = kNewFileMode) override;
  int open_stream(const std::filesystem::path& path) override;
  void sweep(const std::filesystem::path& dir, int depth) override;
  std::string read(const std::filesystem::path& file) override;
  int open_read(const std::filesystem::path& file) override;
  int stat(const std::filesystem::path& path, struct ::stat& out) override;

 protected:
  virtual std::shared_ptr<Env> target() = 0;
};

// The plain environment, without any fault: what a wrapper hands to when it has no other.
std::shared_ptr<Env> plain_env();

// The process's environment: the plain one, following the fault plan TOLVANE_FILE_FAULT
// names while it is set (a plan set again counts from the start again). The start-up
// hands it to the stores and hubs; the few writers that have no owner to be handed one
// use it directly.
std::shared_ptr<Env> process_env();
Env& env();
// `env`, which an owner that was handed one must have: a null one is a fault of the caller
// (std::invalid_argument naming `owner`), never silently the process's.
std::shared_ptr<Env> required(std::shared_ptr<Env> env, std::string_view owner);

// "The disk is full (12 KB free on /srv): nothing was changed.", naming the top folder of
// the file system that holds `folder`.
std::string disk_full_text(const std::filesystem::path& folder);
// Whether a failed write or copy means a full disk: ENOSPC or EDQUOT, or the EIO some file
// systems give when they fill, with less than `needed` bytes free.
bool is_disk_full(int err, const std::filesystem::path& folder, std::uintmax_t needed);

// Throws the error of a write or copy of `needed` bytes to `file` that failed with `err`:
// the disk-full sentence (AppError Other) for a full disk, else Io naming the file.
[[noreturn]] void throw_write_failure(int err, const std::filesystem::path& file, std::uintmax_t needed);

// "{name} is not a regular file": a pipe, socket or device where a file is read or written.
std::string not_regular_text(const std::filesystem::path& path);

// ".{name}.removing-{8 hex}": where remove puts a folder before deleting it.
std::filesystem::path removal_name(const std::filesystem::path& folder);

}  // namespace tolvane::files
