/*
 * Makes random identifiers: UUIDs from a generator kept per thread, tokens from
 * std::random_device.
 */
#include "core/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <random>

namespace tolvane::ids {

std::string new_uuid() {
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

std::string random_token(std::size_t bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device rd;
  std::string out;
  out.reserve(bytes);
  // 64 divides the range of rd() evenly, so each character is equally likely.
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(kAlphabet[rd() % 64]);
  return out;
}

}  // namespace tolvane::ids
