// Folder names of managed workspaces: the project name in lower-case ASCII words.
#include "core/logging.hpp"
#include "services/project_store/project_store.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace tolvane::project_store {

namespace {

constexpr std::size_t kLongestSlug = 80;

bool is_ascii(unsigned char c) { return c < 0x80; }

}  // namespace

std::string ascii_transliteration(std::string_view utf8) {
  static std::mutex mutex;
  static std::unique_ptr<icu::Transliterator> to_ascii = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) {
      logging::get("tolvane::project_store")->warn("no ASCII transliteration available: {}", u_errorName(status));
      t.reset();
    }
    return t;
  }();
  if (!to_ascii) return std::string(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  {
    std::lock_guard lock(mutex);
    to_ascii->transliterate(u);
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// The name with every run of non-ASCII characters transliterated.
std::string ascii_spelling(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    while (j < name.size() && !is_ascii(static_cast<unsigned char>(name[j]))) ++j;
    if (j > i) {
      out += ascii_transliteration(name.substr(i, j - i));
      i = j;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

}  // namespace

std::string slugify(std::string_view name) {
  std::string slug;
  bool pending_separator = false;
  for (unsigned char c : ascii_spelling(name)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !slug.empty()) slug.push_back('-');
    pending_separator = false;
    slug.push_back(letter ? static_cast<char>(c | 0x20) : static_cast<char>(c));
  }
  // Short enough that the folder name with its id suffix, and every file name made from
  // it, stays far below the file systems' 255 bytes. The slug is ASCII: any cut is at a
  // character boundary.
  if (slug.size() > kLongestSlug) slug.resize(kLongestSlug);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace tolvane::project_store
