/*
 * Models which parts of a watched tree outlast a power cut, and can put the disk into that state.
 * A watch takes a snapshot, and the recorders then keep one durability record per changed path.
 * The cut weighs the tree as it stands against both: what was flushed stays, and the rest falls
 * back to the snapshot. Recording stops once a cut has been taken, and restoring then rewrites the
 * roots from its result. Paths are normalised before use as keys, and the public methods take the
 * mutex that the private helpers rely on.
 */
#include "core/power_cut.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {

// The folders and regular files under `root` (links are neither), keyed by full path.
void read_tree(const fs::path& root, PowerCut::Tree& tree) {
  std::error_code ec;
  // An error ends the walk quietly, leaving the tree with what was read so far. The root itself is
  // not an entry.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      tree[it->path().lexically_normal()] = {true, {}};
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      tree[it->path().lexically_normal()] = {false, std::string(std::istreambuf_iterator<char>(in), {})};
    }
  }
}

bool is_within(const fs::path& path, const fs::path& folder) {
  // Compares whole path components, so "/a/bc" is not within "/a/b", while a path is within
  // itself.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// Where `path`, within `from`, is once `from` is renamed to `to`.
fs::path moved_to(const fs::path& path, const fs::path& from, const fs::path& to) {
  // The equal case stands apart because the relative path would be ".", and "to/." is a different
  // key from "to".
  return path == from ? to : to / path.lexically_relative(from);
}

}  // namespace

namespace {

PowerCut::Tree tree_of(const std::vector<fs::path>& roots) {
  PowerCut::Tree tree;
  for (const auto& root : roots) read_tree(root, tree);
  return tree;
}

}  // namespace

void PowerCut::watch(const fs::path& root) {
  std::lock_guard lock(mutex_);
  roots_.push_back(root.lexically_normal());
  // All roots are read again, so the snapshot of those watched earlier moves to this moment too.
  before_ = tree_of(roots_);
}

// Reaches direct children only, records of removals included: that is how an earlier file removal
// becomes lasting. The caller holds the mutex.
void PowerCut::flushed_folder(const fs::path& folder) {
  for (auto& [path, durability] : changed_)
    if (path.parent_path() == folder) durability.entry = true;
}

void PowerCut::wrote(const fs::path& file, Flush flush) {
  std::lock_guard lock(mutex_);
  if (after_) return;
  const fs::path path = file.lexically_normal();
  changed_[path] = {flush != Flush::None, flush == Flush::Durable, false};
  if (flush == Flush::Durable) flushed_folder(path.parent_path());
}

void PowerCut::renamed(const fs::path& from_path, const fs::path& to_path) {
  std::lock_guard lock(mutex_);
  if (after_) return;
  const fs::path from = from_path.lexically_normal(), to = to_path.lexically_normal();
  // The bytes move with the name: on the disk where they were, or where the watch found them.
  std::map<fs::path, Durability> moved;
  // Records are gathered apart and stored after the loop, so that the walk never meets the keys it
  // adds. For example, "d/tmp" written with its bytes flushed but not its entry moves to "d/f" as
  // it was, and the folder flush below then completes it. Had the bytes not been flushed, "d/f"
  // would fall back to its snapshot.
  for (auto it = changed_.begin(); it != changed_.end();) {
    if (is_within(it->first, from)) {
      moved[moved_to(it->first, from, to)] = it->second;
      it = changed_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [path, entry] : before_)
    if (is_within(path, from) && !moved.count(moved_to(path, from, to))) moved[moved_to(path, from, to)] = {true, true, false};
  // Neither recorded nor in the snapshot: the source was made beside the environment, so its bytes
  // count as unflushed.
  if (!moved.count(to)) moved[to] = {false, true, false};
  for (auto& [path, durability] : moved) changed_[path] = durability;
  changed_[from] = {true, true, true};
  // The rename flushes both folders.
  changed_[to].entry = true;
  flushed_folder(to.parent_path());
  flushed_folder(from.parent_path());
}

void PowerCut::removed(const fs::path& path_in, bool folder) {
  std::lock_guard lock(mutex_);
  if (after_) return;
  const fs::path path = path_in.lexically_normal();
  changed_[path] = {true, folder, true};
  if (folder) flushed_folder(path.parent_path());
}

void PowerCut::made_folder(const fs::path& folder, Flush flush) {
  std::lock_guard lock(mutex_);
  if (after_) return;
  const fs::path path = folder.lexically_normal();
  // A folder has no bytes to lose, so only its entry can be missing.
  changed_[path] = {true, flush == Flush::Durable, false};
  if (flush == Flush::Durable) flushed_folder(path.parent_path());
}

bool PowerCut::entry_kept(const fs::path& path) const {
  const auto found = changed_.find(path);
  return found != changed_.end() && found->second.entry;
}

bool PowerCut::survives(const fs::path& path, const Tree& now) const {
  // Each folder above it that the watch did not find must have its entry on the disk.
  for (fs::path up = path.parent_path(); !up.empty() && up != up.parent_path(); up = up.parent_path()) {
    if (std::find(roots_.begin(), roots_.end(), up) != roots_.end()) break;
    if (!before_.count(up) && !entry_kept(up)) return false;
  }
  if (const auto found = changed_.find(path); found != changed_.end()) {
    const Durability& d = found->second;
    return !d.gone && d.bytes && d.entry;
  }
  // Changed beside the environment, or not at all.
  const auto old = before_.find(path);
  // The path must be a key of `now`, or at() throws; cut() passes only such keys.
  const Entry& current = now.at(path);
  return old != before_.end() && old->second.folder == current.folder && old->second.bytes == current.bytes;
}

void PowerCut::cut() {
  std::lock_guard lock(mutex_);
  if (after_) return;
  const Tree now = tree_of(roots_);
  Tree after;
  for (const auto& [path, entry] : now)
    if (survives(path, now)) after[path] = entry;
  for (const auto& [path, entry] : before_) {
    if (after.count(path)) continue;
    // A removal stays only where the folder that held it was flushed after it.
    bool removal_kept = false;
    // Starts at the path itself and climbs, so a lasting removal or rename of a folder also covers
    // the snapshot's files beneath it.
    for (fs::path at = path; !at.empty() && at != at.parent_path(); at = at.parent_path())
      if (const auto found = changed_.find(at); found != changed_.end() && found->second.gone && found->second.entry)
        removal_kept = true;
    if (!now.count(path) && removal_kept) continue;
    after[path] = entry;
  }
  // Setting this turns the recorders and any further cut into no-ops.
  after_ = std::move(after);
}

bool PowerCut::came() const {
  std::lock_guard lock(mutex_);
  return after_.has_value();
}

void PowerCut::restore() const {
  std::lock_guard lock(mutex_);
  if (!after_) return;
  const Tree now = tree_of(roots_);
  std::error_code ec;
  // The deepest first, so that a folder is empty when its turn comes.
  for (auto it = now.rbegin(); it != now.rend(); ++it)
    if (!after_->count(it->first)) fs::remove_all(it->first, ec);
  // The map's order puts a folder before its contents.
  for (const auto& [path, entry] : *after_) {
    if (entry.folder) {
      fs::create_directories(path, ec);
      continue;
    }
    const auto current = now.find(path);
    // A file that already holds the right bytes is left untouched.
    if (current != now.end() && !current->second.folder && current->second.bytes == entry.bytes) continue;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << entry.bytes;
  }
}

}  // namespace tolvane::files
