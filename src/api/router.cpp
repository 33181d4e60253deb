/*
 * Keeps the routes in a tree with one level per path segment and finds the route for a request by
 * walking it. Registration goes through path_entry, which creates the missing nodes, so a path's
 * methods and its body limit may be set in either order. match only reads the tree and hands out
 * pointers into it, so the router must outlive each Match and stay unchanged meanwhile.
 */
#include "api/router.hpp"

#include <stdexcept>

namespace tolvane::api {

struct Router::Node {
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  // There is one parameter child and its name is not kept, so "/a/{x}" and "/a/{y}" are the same
  // path.
  std::unique_ptr<Node> param;
  // Null on a node that is only the beginning of longer paths.
  std::unique_ptr<MethodRouter> entry;
};

namespace {

// "/a/b" gives "a" and "b", "/a/" gives "a" and an empty segment, and both "" and "/" give one
// empty segment. A trailing slash therefore makes a different path. The views point into the
// argument.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto pos = path.find('/');
    out.push_back(path.substr(0, pos));
    if (pos == std::string_view::npos) break;
    path.remove_prefix(pos + 1);
  }
  return out;
}

bool is_param(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
// Defaulted here, where Node is complete, because unique_ptr needs the full type to delete it.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

MethodRouter& Router::path_entry(std::string_view pattern) {
  Node* node = root_.get();
  for (auto seg : split_path(pattern)) {
    if (is_param(seg)) {
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
    } else {
      auto it = node->literals.find(seg);
      if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  // The entry lives on the heap, so the reference returned stays good when more paths are added.
  if (!node->entry) node->entry = std::make_unique<MethodRouter>();
  return *node->entry;
}

Router& Router::add(std::string_view method, std::string_view pattern, Route route) {
  auto& entry = path_entry(pattern);
  // emplace leaves an existing route in place and reports it, so a repeated registration throws
  // instead of silently replacing the first.
  if (!entry.methods.emplace(std::string(method), std::move(route)).second)
    throw std::logic_error("route registered twice: " + std::string(method) + " " + std::string(pattern));
  return *this;
}

Router& Router::get(std::string_view p, Handler h, Exec e) { return add("GET", p, Route{std::move(h), {}, {}, e}); }
Router& Router::post(std::string_view p, Handler h, Exec e) { return add("POST", p, Route{std::move(h), {}, {}, e}); }
Router& Router::put(std::string_view p, Handler h, Exec e) { return add("PUT", p, Route{std::move(h), {}, {}, e}); }
Router& Router::del(std::string_view p, Handler h, Exec e) { return add("DELETE", p, Route{std::move(h), {}, {}, e}); }
Router& Router::post_multipart(std::string_view p, Handler h, Exec e) {
  return add("POST", p, Route{std::move(h), {}, {}, e, true});
}
Router& Router::gated(std::string_view method, std::string_view p, Handler h, GateOf gate_of) {
  return add(method, p, Route{std::move(h), {}, {}, Exec::Gated, false, {}, std::move(gate_of)});
}
// An async handler runs on the worker thread as a coroutine: it waits by suspending, never by blocking.
Router& Router::post_async(std::string_view p, AsyncHandler h) {
  return add("POST", p, Route{{}, std::move(h), {}, Exec::Inline});
}
Router& Router::websocket(std::string_view p, WsHandler h, Handler admission) {
  return add("GET", p, Route{{}, {}, std::move(h), Exec::Inline, false, std::move(admission)});
}

Router& Router::body_limit(std::string_view pattern, std::size_t limit) {
  // On a path with no methods yet this creates the entry, so the path then matches with no route.
  path_entry(pattern).body_limit = limit;
  return *this;
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> out;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& node, const std::string& path) {
    if (node.entry)
      for (const auto& [method, route] : node.entry->methods) out.emplace_back(method, path.empty() ? "/" : path);
    for (const auto& [literal, child] : node.literals) walk(*child, path + "/" + literal);
    if (node.param) walk(*node.param, path + "/{}");
  };
  walk(*root_, "");
  return out;
}

Match Router::match(std::string_view method, std::string_view raw_path) const {
  auto segs = split_path(raw_path);
  std::vector<std::string> params;
  // Depth-first: a literal child first, then the parameter child, backtracking on a miss.
  std::function<const MethodRouter*(const Node*, std::size_t)> walk = [&](const Node* node,
                                                                          std::size_t i) -> const MethodRouter* {
    // A null entry here counts as a miss, so the callers above go on to their other branches.
    if (i == segs.size()) return node->entry.get();
    auto it = node->literals.find(segs[i]);
    if (it != node->literals.end())
      if (auto* hit = walk(it->second.get(), i + 1)) return hit;
    // A parameter never takes an empty segment: "/projects/" does not match "/projects/{id}".
    if (node->param && !segs[i].empty()) {
      params.emplace_back(segs[i]);
      if (auto* hit = walk(node->param.get(), i + 1)) return hit;
      // Undoes the guess before another branch is tried. With "/a/{x}/c" and "/{y}/b", the path
      // "/a/b" first takes "b" as x and fails, then matches the second with "a" alone; without
      // this the parameters would be "b", "a".
      params.pop_back();
    }
    return nullptr;
  };
  Match m;
  m.path = walk(root_.get(), 0);
  if (!m.path) return m;
  m.raw_params = std::move(params);
  // The method is looked at only after the path is settled, so a literal path lacking the method
  // is not given up for a parameter path that has it.
  auto it = m.path->methods.find(method);
  if (it != m.path->methods.end()) m.route = &it->second;
  return m;
}

}  // namespace tolvane::api
