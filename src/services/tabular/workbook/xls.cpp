// Legacy Excel 97-2003 workbooks (.xls) through FreeXL. FreeXL opens a path only, so the
// bytes are handed to it through an anonymous in-memory file: nothing is written to disk.
#include "services/tabular/workbook/workbook.hpp"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

 private:
  int fd_;
};

class XlsWorkbook final : public Workbook {
 public:
  explicit XlsWorkbook(std::string_view bytes) {
    FileDescriptor fd(::memfd_create("tolvane-workbook.xls", MFD_CLOEXEC));
    if (fd.get() < 0) throw WorkbookError(std::string("no in-memory file could be made (") + std::strerror(errno) + ")");
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WorkbookError(std::string("the workbook could not be buffered (") + std::strerror(errno) + ")");
      done += static_cast<std::size_t>(n);
    }
    // FreeXL reads the whole workbook while opening; the descriptor may go afterwards.
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    int rc = freexl_open(path.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      if (handle_) freexl_close(handle_);
      handle_ = nullptr;
      throw WorkbookError(freexl_reason(rc));
    }
    unsigned int count = 0;
    freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK) break;
      names_.emplace_back(name ? name : "");
    }
  }
  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // FreeXL's dimensions may include empty rows; the cells themselves decide the range.
  // Dates come as texts with the workbook's 1900 or 1904 system already applied.
  // Booleans come as the integers 1 and 0, error values as the integer 1: FreeXL does not
  // tell them apart from numbers.
  SheetCells read_sheet(std::size_t index) override {
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) throw WorkbookError(freexl_reason(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    rc = freexl_worksheet_dimensions(handle_, &rows, &cols);
    if (rc != FREEXL_OK) throw WorkbookError(freexl_reason(rc));
    SheetCells cells;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
        add_cell(cells, r, c, v);
      }
    }
    return cells;
  }

 private:
  static void add_cell(SheetCells& cells, std::uint32_t r, std::uint32_t c, const FreeXL_CellValue& v) {
    switch (v.type) {
      case FREEXL_CELL_INT: cells.add_number(r, c, v.value.int_value); break;
      case FREEXL_CELL_DOUBLE: cells.add_number(r, c, v.value.double_value); break;
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT: cells.add_string(r, c, v.value.text_value ? v.value.text_value : ""); break;
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        std::string_view text = v.value.text_value ? v.value.text_value : "";
        if (auto t = parse_datetime(text))
          cells.add_datetime(r, c, *t);
        else
          cells.add_string(r, c, text);
        break;
      }
      default: break;
    }
  }

  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook> open_xls(std::string_view bytes) { return std::make_unique<XlsWorkbook>(bytes); }

}  // namespace tolvane::tabular::workbook
