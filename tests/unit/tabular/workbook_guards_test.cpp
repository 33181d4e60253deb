// Large and hostile workbooks: repeated empty rows are not expanded, oversized ranges and
// zip entries are refused before they exhaust memory.
#include "services/tabular/upload.hpp"
#include "services/tabular/workbook/zip_archive.hpp"
#include "workbook_support.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

namespace tolvane::tabular {
namespace {

using wb::num;
using wb::text;

TEST(WorkbookGuards, OdsTrailingRepeatedRowsAreNotExpanded) {
  wb::Sheet sheet{"Data", {{text("n")}}};
  for (int i = 0; i < 10; ++i) sheet.rows.push_back({num(i)});
  sheet.trailing_empty_rows = 1'048'576;
  ParsedFile parsed = read(wb::write_ods({sheet}));
  EXPECT_EQ(parsed.table.row_count(), 10u);
}

TEST(WorkbookGuards, OversizedUsedRangeIsRefused) {
  std::string far_apart = wb::xlsx_from_sheet_data(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>");
  EXPECT_EQ(error_text([&] { read(far_apart); }),
            "Could not read sheet Data: the used range A1:XFD1048576 is too large (17179869184 cells; at most "
            "50000000 can be read)");
  // A value repeated over a huge block is refused before it is expanded.
  std::string repeated = wb::ods_from_tables(
      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1000000\">"
      "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>");
  EXPECT_EQ(error_text([&] { read(repeated); }).rfind("Could not read sheet T: the used range A1:ALL1000000 is too large", 0),
            0u);
}

// Millions of short shared strings in a small file are refused as a table too large is,
// naming the workbook, before they are held; up to the bound they read.
TEST(WorkbookGuards, SharedStringsAreBounded) {
  const wb::Sheet sheet{"Data", {{text("date"), text("flow")}, {num(1), num(2)}}};
  wb::XlsxOptions many;
  many.extra_shared_strings = 1'100'000;
  const std::string crafted = wb::write_xlsx({sheet}, many);
  EXPECT_LT(crafted.size(), std::size_t{1} << 20);
  try {
    (void)read_upload(crafted, "crafted.xlsx", {});
    ADD_FAILURE() << "read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 413);
    EXPECT_TRUE(e.text().starts_with("crafted.xlsx holds more shared text than can be read")) << e.text();
  }
  wb::XlsxOptions some;
  some.extra_shared_strings = 100'000;
  EXPECT_EQ(read_upload(wb::write_xlsx({sheet}, some), "fine.xlsx", {}).table.row_count(), 1u);
}

// Sanitizers reserve terabytes of shadow memory, which no limit on the address space leaves
// room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// How a read of the workbook ended in a child process that may take `room` bytes past what
// it has: 0 for the 413 naming the workbook, 1 for another error or none, 2 for memory that
// ran out or was exceeded, else the signal that ended it (+ 128). Where it can, the room is
// a limit on the child's address space; under a sanitizer, whose shadow memory no such limit
// leaves room for, it is the child's peak of resident memory, measured as it ends.
int read_within(const std::string& bytes, std::size_t room) {
  const std::size_t resident_before = resident_bytes();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (kAddressSpaceLimitWorks) {
      const rlim_t most = mapped_bytes() + room;
      const rlimit limit{most, most};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    }
    try {
      (void)read_upload(bytes, "crafted.xlsx", {});
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    } catch (const AppError& e) {
      if (e.text().find("allocate memory") != std::string::npos) ::_exit(2);  // as the XML reader says it
      ::_exit(e.status() == 413 && e.text().starts_with("crafted.xlsx holds more shared text") ? 0 : 1);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(1);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const int ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  if (!kAddressSpaceLimitWorks && ended == 0 && peak > resident_before + room) return 2;
  return ended;
}

// Four million one-letter shared strings, a few hundred kilobytes zipped, would take
// hundreds of megabytes held as a document and a list; the bound refuses them within a
// small fraction of that.
TEST(WorkbookGuards, AWorkbookOfMillionsOfSharedStringsIsRefusedInLittleMemory) {
  const wb::Sheet sheet{"Data", {{text("date"), text("flow")}, {num(1), num(2)}}};
  wb::XlsxOptions many;
  many.extra_shared_strings = 4'000'000;
  const std::string crafted = wb::write_xlsx({sheet}, many);
  EXPECT_LT(crafted.size(), std::size_t{1} << 20);
  // A sanitizer's allocator keeps more beside each allocation.
  const std::size_t room = std::size_t{kAddressSpaceLimitWorks ? 128 : 384} << 20;
  EXPECT_EQ(read_within(crafted, room), 0) << "0: refused with 413; 1: another answer; 2: out of memory";
}

void put16(std::string& s, std::uint16_t v) { s.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); }
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A zip of one deflated entry of `real_size` zero bytes (whole mebibytes) that announces
// `announced_size`.
std::string zip_bomb(const std::string& name, std::size_t real_size, std::uint32_t announced_size) {
  // One fully flushed block of a mebibyte of zeros, repeated: a valid deflate stream
  // that is quick to make.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::size_t block = 1 << 20;
  std::string zeros(block, '\0'), segment(deflateBound(&z, block) + 64, '\0'), tail(64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(block);
  z.next_out = reinterpret_cast<Bytef*>(segment.data());
  z.avail_out = static_cast<uInt>(segment.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  segment.resize(segment.size() - z.avail_out);
  z.next_out = reinterpret_cast<Bytef*>(tail.data());
  z.avail_out = static_cast<uInt>(tail.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  tail.resize(tail.size() - z.avail_out);
  deflateEnd(&z);
  std::string compressed;
  for (std::size_t i = 0; i < (real_size + block - 1) / block; ++i) compressed += segment;
  compressed += tail;
  auto header = [&](bool central) {
    std::string h;
    put32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(h, 20);
    put16(h, 20);
    put16(h, 0);  // flags
    put16(h, 8);  // deflate
    put32(h, 0);  // time, date
    put32(h, 0);  // crc
    put32(h, static_cast<std::uint32_t>(compressed.size()));
    put32(h, announced_size);
    put16(h, static_cast<std::uint16_t>(name.size()));
    put16(h, 0);
    if (central) {
      put16(h, 0);
      put16(h, 0);
      put16(h, 0);
      put32(h, 0);
      put32(h, 0);  // local header offset
    }
    return h + name;
  };
  std::string zip = header(false) + compressed;
  const auto central_at = static_cast<std::uint32_t>(zip.size());
  std::string central = header(true);
  zip += central;
  put32(zip, 0x06054b50);
  put32(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, static_cast<std::uint32_t>(central.size()));
  put32(zip, central_at);
  put16(zip, 0);
  return zip;
}

TEST(WorkbookGuards, ZipEntriesAreCappedWhileInflating) {
  // It says 100 bytes and inflates beyond the cap (a cap of 1 MiB keeps the test quick).
  std::string lying = zip_bomb("[Content_Types].xml", 4 << 20, 100);
  std::optional<workbook::ZipArchive> zip = workbook::ZipArchive::open(lying);
  ASSERT_TRUE(zip);
  try {
    zip->read("[Content_Types].xml", 1 << 20);
    ADD_FAILURE() << "the entry was read";
  } catch (const workbook::WorkbookError& e) {
    EXPECT_STREQ(e.what(), "the part [Content_Types].xml inflates to more than 1 MiB, more than can be read");
  }
  // It says it is beyond the real cap itself.
  std::string honest =
      zip_bomb("[Content_Types].xml", 1 << 20, static_cast<std::uint32_t>(workbook::kMaxEntryBytes + 1));
  EXPECT_EQ(error_text([&] { read(honest); }),
            "Could not read Excel file: the part [Content_Types].xml inflates to more than 256 MiB, more than can be "
            "read");
}

}  // namespace
}  // namespace tolvane::tabular
