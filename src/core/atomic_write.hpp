#pragma once
// The one atomic file write: write a temporary file beside the target, flush it to disk,
// then rename it over the target, so that a reader sees the old bytes or the new ones.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {

// Permission bits of a file the write creates (before the umask); a file that exists keeps
// its own mode, and its owner and group where the process may set them.
inline constexpr unsigned kNewFileMode = 0644;

// How much of a write survives a power cut once the call returns. Either way a reader,
// and the disk after a cut, sees the old bytes or the new ones, never a part.
enum class Flush {
  // The new bytes under the target's name.
  Durable,
  // The new bytes are on disk before they take the name, but the rename may be lost to a
  // cut, which leaves the previous version: for a passing state (a record's "running")
  // that a durable write supersedes soon. One flush instead of two.
  BytesOnly,
  // Nothing is flushed: for a scratch copy, which a cut leaves only to be thrown away.
  None,
};

// Throws AppError (Io) on failure; the target is then left as it was. A full disk throws
// files::disk_full_text's sentence (file_env.hpp).
// A target that is a symbolic link is replaced by a regular file. The write replaces the
// file: a hard link to the old one keeps the old bytes.
void atomic_write(const std::filesystem::path& target, std::string_view bytes, unsigned new_file_mode = kNewFileMode);
void atomic_write(const std::filesystem::path& target, std::string_view bytes, Flush flush,
                  unsigned new_file_mode = kNewFileMode);
// The same, but a symbolic link stays one: the file it points to gets the new bytes.
void atomic_write_through_link(const std::filesystem::path& path, std::string_view bytes,
                               unsigned new_file_mode = kNewFileMode);
void atomic_write_through_link(const std::filesystem::path& path, std::string_view bytes, Flush flush,
                               unsigned new_file_mode = kNewFileMode);
// The atomic write of bytes that come a piece at a time, for a file too large to hold: the
// pieces go into a temporary file beside the target as they come, and commit() renames it
// over the target as atomic_write does (a regular file; a file replaced keeps its mode).
// Dropped without a commit, it removes its temporary and leaves the target as it was.
class StreamedWrite {
 public:
  // `expected_size`, where it is known, tells a full disk from other failures as they come.
  StreamedWrite(const std::filesystem::path& target, Flush flush, unsigned new_file_mode = kNewFileMode,
                std::uintmax_t expected_size = 0);
  ~StreamedWrite();
  StreamedWrite(const StreamedWrite&) = delete;
  StreamedWrite& operator=(const StreamedWrite&) = delete;

  // Throws AppError (Io, or the disk-full sentence) with the temporary removed.
  void append(std::string_view bytes);
  void commit();

 private:
  [[noreturn]] void fail(int err);

  std::filesystem::path target_;
  std::filesystem::path dir_;
  std::filesystem::path temporary_;
  Flush flush_;
  int fd_ = -1;
  std::uintmax_t written_ = 0;
  std::uintmax_t expected_size_ = 0;
};

// A fresh name of the atomic write's temporary naming beside the target, for writers that
// build a file (or a working folder) there before a rename gives it the target's name.
std::filesystem::path temporary_path(const std::filesystem::path& target);
// Flushes the folder's entries (a rename into it) to disk; folders that refuse are skipped.
void flush_folder(const std::filesystem::path& dir);

// Removes every file of the atomic write's temporary naming (".{name}.tmp-{8 hex}") in the
// folder, and with `recursive` in the folders under it (never through a link), whatever
// its age: for the start, when no write of the program's is under way and a temporary
// file left by a killed writer would otherwise stay for good. Failures are ignored.
// Folders of the program's passing names go too: a writer's working folder of the same
// naming, a folder marked for removal (".{name}.removing-{8 hex}"), an output being
// swapped in (".{name}.new-{8 hex}"), and the output it replaces (".{name}.old-{8 hex}"),
// which is put back under its name when the swap stopped before the new one took it. So
// do a presentation's temporary of earlier versions (".{name}.pptx.tmp") and its chart
// pictures (".{name}.pptx.chart{n}.png").
void remove_temporaries(const std::filesystem::path& dir, bool recursive);
// The same, `depth` folders down (0: the folder only).
void remove_temporaries(const std::filesystem::path& dir, int depth);

// No path or file name can hold a NUL byte: the operating system would see it cut there.
inline constexpr std::string_view kNulInPath =
    "Paths and file names cannot contain a NUL character (%00). Remove it and try again.";
// Throws AppError (BadRequest, kNulInPath) when the text holds a NUL byte.
void refuse_nul(std::string_view path_text);

// Reads a whole file; throws AppError (Io).
std::string read_file(const std::filesystem::path& path);
// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);
// Reads a whole file of at most `most` bytes: nullopt when it holds more, found from its
// size before anything is read where it tells one. Throws AppError (Io) when it cannot be
// read.
std::optional<std::string> read_file_within(const std::filesystem::path& path, std::size_t most);
// Whether two files hold the same bytes: their sizes first, then a chunk of each at a time,
// so that files of gigabytes are compared in little memory. False when either cannot be read.
bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvane::files
