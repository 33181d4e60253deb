// Legacy Excel 97-2003 workbooks (.xls) through FreeXL, run in a child process. FreeXL opens
// a path only, so the bytes are handed to it through an anonymous in-memory file: nothing
// is written to disk.
#include "services/tabular/workbook/workbook.hpp"

#include "services/tabular/workbook/xls_check.hpp"

#include <fcntl.h>
#include <freexl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

// Present only in sanitized builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace tolvane::tabular::workbook {
namespace {

std::string freexl_reason(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "there is not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "it is not a valid Excel 97-2003 workbook";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no Excel 97-2003 workbook";
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
      // FreeXL cannot read a workbook stream small enough to be kept in the file's
      // "mini stream" (under 4 KiB).
      return "this very small Excel 97-2003 workbook is stored in a form that cannot be read; open it in a "
             "spreadsheet program, save it as .xlsx and upload that file";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "the Excel 97-2003 workbook is damaged";
    case FREEXL_BIFF_OBFUSCATED: return "the workbook is protected by a password";
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER: return "the workbook's text encoding cannot be read";
    default: return "the Excel 97-2003 workbook is damaged (FreeXL error " + std::to_string(code) + ")";
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What the reading child sends back, in one stream: the sheet names, then each sheet's
// cells, each sheet ended by kEnd or by kSheetError and FreeXL's code.
enum Record : std::uint8_t { kEnd = 0, kNumber = 1, kText = 2, kDateText = 3, kSheetError = 4 };
constexpr char kOpened = 'O';
constexpr char kOpenError = 'E';
// Past this the stream is not a sheet a user could mean to import.
constexpr std::size_t kMaxStream = std::size_t{2} << 30;

// Gathers the stream in chunks and hands each full one on: to the pipe in the reading child,
// to a string when the read runs in the calling process.
class StreamWriter {
 public:
  explicit StreamWriter(const std::function<void(std::string_view)>& deliver) : deliver_(deliver) {
    buffer_.reserve(kChunk);
  }
  template <class T>
  void put(T v) {
    buffer_.append(reinterpret_cast<const char*>(&v), sizeof v);
    if (buffer_.size() >= kChunk) flush();
  }
  void put_text(std::string_view text) {
    put(static_cast<std::uint32_t>(text.size()));
    buffer_.append(text);
    if (buffer_.size() >= kChunk) flush();
  }
  void flush() {
    if (!buffer_.empty()) deliver_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  const std::function<void(std::string_view)>& deliver_;
  std::string buffer_;
};

// The reading child's work: FreeXL reads the whole workbook and every sheet goes to `out`.
void stream_workbook(const char* path, StreamWriter& out) {
  const void* handle = nullptr;
  int rc = freexl_open(path, &handle);
  if (rc != FREEXL_OK) {
    out.put(kOpenError);
    out.put(static_cast<std::int32_t>(rc));
    return;
  }
  // Closed however the read ends: a sink may throw (a stream grown too large).
  const std::unique_ptr<const void, int (*)(const void*)> opened(handle, freexl_close);
  unsigned int count = 0;
  freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK) break;
    names.emplace_back(name ? name : "");
  }
  out.put(kOpened);
  out.put(static_cast<std::uint32_t>(names.size()));
  for (const auto& name : names) out.put_text(name);
  for (std::size_t index = 0; index < names.size(); ++index) {
    unsigned int rows = 0;
    unsigned short cols = 0;
    rc = freexl_select_active_worksheet(handle, static_cast<unsigned short>(index));
    if (rc == FREEXL_OK) rc = freexl_worksheet_dimensions(handle, &rows, &cols);
    if (rc != FREEXL_OK) {
      out.put(kSheetError);
      out.put(static_cast<std::int32_t>(rc));
      continue;
    }
    // A damaged sheet may claim millions of rows of no columns: nothing to walk.
    if (cols == 0) rows = 0;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
        auto cell = [&](Record kind) {
          out.put(kind);
          out.put(static_cast<std::uint32_t>(r));
          out.put(static_cast<std::uint32_t>(c));
        };
        switch (v.type) {
          case FREEXL_CELL_INT: cell(kNumber), out.put(static_cast<double>(v.value.int_value)); break;
          case FREEXL_CELL_DOUBLE: cell(kNumber), out.put(v.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: cell(kText), out.put_text(v.value.text_value ? v.value.text_value : ""); break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: cell(kDateText), out.put_text(v.value.text_value ? v.value.text_value : ""); break;
          default: break;
        }
      }
    }
    out.put(kEnd);
  }
}

std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::chrono::milliseconds base_time_limit{3000};

// FreeXL converts every workbook's text with iconv, whose converters for the Windows code
// pages are modules loaded on first use. Loaded once here and kept, each reading child
// inherits them instead of loading them again for every file.
// Held until the program exits, so the modules stay loaded; closed then, so that nothing
// of them is left for a leak check.
void preload_text_converters() {
  static const bool loaded = [] {
    static std::array<iconv_t, 2> converters{::iconv_open("UTF-8", "CP1252"), ::iconv_open("UTF-8", "UTF-16LE")};
    std::atexit([] {
      for (iconv_t c : converters)
        if (c != reinterpret_cast<iconv_t>(-1)) ::iconv_close(c);
    });
    return true;
  }();
  (void)loaded;
}

// FreeXL is handed outside bytes, and a damaged workbook has made it read past its own
// buffers and loop without end. It therefore runs in a child process of its own: a crash,
// an endless loop or runaway memory there ends the child, never the program, and is
// reported as a workbook that cannot be read.
// FreeXL opens a path only: the bytes are handed to it as an anonymous in-memory file.
class InMemoryFile {
 public:
  explicit InMemoryFile(std::string_view bytes) : fd_(::memfd_create("tolvane-workbook.xls", MFD_CLOEXEC)) {
    if (fd_.get() < 0)
      throw WorkbookError(std::string("no in-memory file could be made (") + std::strerror(errno) + ")");
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw WorkbookError(std::string("the workbook could not be buffered (") + std::strerror(errno) + ")");
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
  }
  const std::string& path() const { return path_; }

 private:
  FileDescriptor fd_;
  std::string path_;
};

std::string read_in_child(std::string_view bytes) {
  const InMemoryFile file(bytes);
  preload_text_converters();
  // Room for FreeXL's own tables beside what the program has mapped already.
  const rlim_t memory_limit = mapped_bytes() + (rlim_t{4} << 30) + 64 * bytes.size();
  const auto deadline = std::chrono::steady_clock::now() + base_time_limit +
                        std::chrono::milliseconds(2000 * (bytes.size() >> 20));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw WorkbookError(std::string("no pipe could be made (") + std::strerror(errno) + ")");
  FileDescriptor read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) throw WorkbookError(std::string("no process could be started (") + std::strerror(errno) + ")");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A crash here ends this child alone: no handler of the program's (or of a fuzzer's,
    // which would take the child's crash for its own) may act on it.
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::signal(sig, SIG_DFL);
    const rlimit limit{memory_limit, memory_limit};
    ::setrlimit(RLIMIT_AS, &limit);
    const std::function<void(std::string_view)> to_pipe = [fd = write_end.get()](std::string_view chunk) {
      for (std::size_t done = 0; done < chunk.size();) {
        ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        done += static_cast<std::size_t>(n);
      }
    };
    StreamWriter out(to_pipe);
    stream_workbook(file.path().c_str(), out);
    out.flush();
    ::_exit(0);
  }
  write_end.close();

  std::string stream;
  bool timed_out = false, too_large = false;
  char chunk[64 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (stream.size() + static_cast<std::size_t>(n) > kMaxStream) {
      too_large = true;
      break;
    }
    stream.append(chunk, static_cast<std::size_t>(n));
  }
  if (timed_out || too_large) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw WorkbookError("reading the Excel 97-2003 workbook took too long; it is probably damaged");
  if (too_large) throw WorkbookError("the Excel 97-2003 workbook holds more cells than can be read");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw WorkbookError("the Excel 97-2003 workbook is damaged (reading it failed)");
  return stream;
}

// The child's work done here: the same stream, gathered in a string.
std::string read_in_this_process(std::string_view bytes) {
  const InMemoryFile file(bytes);
  std::string stream;
  const std::function<void(std::string_view)> gather = [&stream](std::string_view chunk) {
    if (stream.size() + chunk.size() > kMaxStream)
      throw WorkbookError("the Excel 97-2003 workbook holds more cells than can be read");
    stream.append(chunk);
  };
  StreamWriter out(gather);
  stream_workbook(file.path().c_str(), out);
  out.flush();
  return stream;
}

// Reads the child's stream back; every length is checked, since the stream is only as
// whole as the child that wrote it.
class StreamReader {
 public:
  explicit StreamReader(std::string_view stream) : rest_(stream) {}
  template <class T>
  T get() {
    T v;
    take(sizeof v, reinterpret_cast<char*>(&v));
    return v;
  }
  std::string_view get_text() {
    const auto size = get<std::uint32_t>();
    if (size > rest_.size()) throw WorkbookError("the Excel 97-2003 workbook is damaged (its text was cut short)");
    std::string_view text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return text;
  }
  std::size_t offset(std::string_view whole) const { return whole.size() - rest_.size(); }

 private:
  void take(std::size_t n, char* into) {
    if (n > rest_.size()) throw WorkbookError("the Excel 97-2003 workbook is damaged (its cells were cut short)");
    std::memcpy(into, rest_.data(), n);
    rest_.remove_prefix(n);
  }
  std::string_view rest_;
};

class XlsWorkbook final : public Workbook {
 public:
  // Built from the reading child's stream of cells.
  explicit XlsWorkbook(std::string stream) : stream_(std::move(stream)) {
    StreamReader in(stream_);
    if (in.get<char>() == kOpenError) throw WorkbookError(freexl_reason(in.get<std::int32_t>()));
    const auto count = in.get<std::uint32_t>();
    for (std::uint32_t i = 0; i < count; ++i) names_.emplace_back(in.get_text());
    // Where each sheet's cells start: every earlier sheet is skipped over once.
    for (std::uint32_t i = 0; i < count; ++i) {
      sheet_offsets_.push_back(in.offset(stream_));
      SheetCells ignored;
      read_cells(in, ignored, false);
    }
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // FreeXL's dimensions may include empty rows; the cells themselves decide the range.
  // Dates come as texts with the workbook's 1900 or 1904 system already applied.
  // Booleans come as the integers 1 and 0, error values as the integer 1: FreeXL does not
  // tell them apart from numbers.
  SheetCells read_sheet(std::size_t index) override {
    if (index >= sheet_offsets_.size()) throw WorkbookError(freexl_reason(FREEXL_BIFF_ILLEGAL_SHEET_INDEX));
    StreamReader in(std::string_view(stream_).substr(sheet_offsets_[index]));
    SheetCells cells;
    read_cells(in, cells);
    return cells;
  }

 private:
  // Without `keep` the cells are only stepped over (`into` left empty).
  static void read_cells(StreamReader& in, SheetCells& into, bool keep = true) {
    for (;;) {
      const auto kind = in.get<std::uint8_t>();
      if (kind == kEnd) return;
      if (kind == kSheetError) {
        const auto code = in.get<std::int32_t>();
        if (keep) throw WorkbookError(freexl_reason(code));
        return;
      }
      const auto r = in.get<std::uint32_t>();
      const auto c = in.get<std::uint32_t>();
      switch (kind) {
        case kNumber: {
          const auto v = in.get<double>();
          if (keep) into.add_number(r, c, v);
          break;
        }
        case kText: {
          const auto text = in.get_text();
          if (keep) into.add_string(r, c, text);
          break;
        }
        case kDateText: {
          const auto text = in.get_text();
          if (!keep) break;
          if (auto t = parse_datetime(text))
            into.add_datetime(r, c, *t);
          else
            into.add_string(r, c, text);
          break;
        }
        default: throw WorkbookError("the Excel 97-2003 workbook is damaged (its cells could not be read back)");
      }
    }
  }

  std::string stream_;
  std::vector<std::string> names_;
  std::vector<std::size_t> sheet_offsets_;
};

}  // namespace

// FreeXL sees only a workbook stream whose every length was checked, in a compound file
// made here; the child stays as the second wall.
std::unique_ptr<Workbook> open_xls(std::string_view bytes) {
  return std::make_unique<XlsWorkbook>(read_in_child(checked_xls(bytes)));
}

std::unique_ptr<Workbook> open_xls_in_this_process(std::string_view bytes) {
  return std::make_unique<XlsWorkbook>(read_in_this_process(checked_xls(bytes)));
}

void set_xls_time_limit(std::chrono::milliseconds base) { base_time_limit = base; }

}  // namespace tolvane::tabular::workbook
