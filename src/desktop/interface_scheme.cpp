#include "desktop/interface_scheme.hpp"

#include "desktop/gtk_ptr.hpp"
#include "embedded/embedded.hpp"

#include <gio/gio.h>

#include <string>

namespace tolvane::desktop {

namespace {

// Any path that is not a file of the interface is one of its client-side routes.
std::optional<embedded::File> lookup(const char* raw_path) {
  GCharPtr path(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
  if (path) {
    if (auto file = embedded::interface_file(path.get())) return file;
  }
  return embedded::interface_file("/index.html");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto file = lookup(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "This build has no interface."));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The embedded bytes live as long as the program, so the stream need not copy them.
  auto stream = GObjectPtr<GInputStream>(g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
  std::string content_type(file->content_type);
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(file->bytes.size()),
                                   content_type.c_str());
}

}  // namespace

void register_interface_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kInterfaceScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kInterfaceScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kInterfaceScheme);
}

}  // namespace tolvane::desktop
