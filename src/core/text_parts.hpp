#pragma once
// A text held in pieces, some of them shared: a large answer that repeats one long part in
// every entry (the time stamps of each series) holds that part once and is sent piece by
// piece, never joined.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

using TextParts = std::vector<std::shared_ptr<const std::string>>;

inline std::size_t total_size(const TextParts& parts) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p->size();
  return size;
}

inline std::string joined(const TextParts& parts) {
  std::string out;
  out.reserve(total_size(parts));
  for (const auto& p : parts) out += *p;
  return out;
}

}  // namespace tolvane
