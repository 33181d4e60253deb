// SipHash-1-3 with a zero key, fed in pieces: the fingerprint behind the scratch folder
// names, the versions of model files and the record of the files a batch job ran on.
#include "core/app_error.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace tolvane::project_store {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

std::uint64_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
}

// Eight bytes as one little-endian word, whatever the machine's order.
std::uint64_t word_at(std::string_view bytes, std::size_t i) {
  std::uint64_t m = 0;
  for (int k = 0; k < 8; ++k) m |= byte_at(bytes, i + static_cast<std::size_t>(k)) << (8 * k);
  return m;
}

}  // namespace

void Digest::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void Digest::add(std::string_view bytes) {
  total_ += bytes.size();
  std::size_t i = 0;
  // The bytes a word still lacks from the last piece first.
  for (; tail_bytes_ > 0 && i < bytes.size(); ++i) {
    tail_ |= byte_at(bytes, i) << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
      ++i;
      break;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) compress(word_at(bytes, i));
  for (; i < bytes.size(); ++i) tail_ |= byte_at(bytes, i) << (8 * tail_bytes_++);
}

std::uint64_t Digest::value() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t last = ((total_ & 0xff) << 56) | tail_;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string Digest::hex() const { return fmt::format("{:016x}", value()); }

void Digest::add_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw AppError::io_from_errno(errno ? errno : ENOENT, file, "read");
  std::vector<char> buffer(std::size_t{1} << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) add(std::string_view(buffer.data(), got));
  }
  if (in.bad()) throw AppError::io_from_errno(EIO, file, "read");
}

std::string content_version(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return d.hex();
}

}  // namespace tolvane::project_store
