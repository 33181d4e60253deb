// The multipart/form-data reader of the upload routes. The input's first line is the
// Content-Type header, the rest the body. A body reads as its parts or the reader's
// MultipartError, every text part decodes, and parts written again with the same boundary
// read back as the same parts.
#include "api/extract.hpp"
#include "fuzz_support.hpp"

#include <cstdlib>

namespace {

namespace api = tolvane::api;

bool writable(const std::optional<std::string>& s) {
  return !s || s->find_first_of("\"\r\n") == std::string::npos;
}

std::string form_body(const std::vector<api::FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    body += "\r\n";
    body += p.bytes;
    body += "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = tolvane::fuzz::text_of(data, size);
  auto eol = text.find('\n');
  if (eol == text.npos) return 0;
  api::Request req;
  req.method = "POST";
  req.headers = {{"Content-Type", std::string(text.substr(0, eol))}};
  req.body = std::string(text.substr(eol + 1));
  std::vector<api::FormPart> parts;
  try {
    parts = api::multipart_form(req);
  } catch (const api::MultipartError&) {
    return 0;
  }
  const std::string boundary = "tolvane-fuzz-boundary";
  bool round_trip = true;
  for (const auto& p : parts) {
    (void)api::form_text(p);
    // Names that cannot stand between quotes, and bytes holding the boundary, are not
    // written back.
    round_trip = round_trip && writable(p.name) && writable(p.filename) && writable(p.content_type) &&
                 p.bytes.find(boundary) == std::string::npos;
  }
  if (!round_trip) return 0;
  // A second request: the parts read are views into the first one's body.
  api::Request rewritten;
  rewritten.method = "POST";
  rewritten.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  rewritten.body = form_body(parts, boundary);
  auto again = api::multipart_form(rewritten);
  if (again.size() != parts.size()) std::abort();
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (again[i].name != parts[i].name || again[i].filename != parts[i].filename ||
        again[i].content_type != parts[i].content_type || again[i].bytes != parts[i].bytes)
      std::abort();
  return 0;
}
