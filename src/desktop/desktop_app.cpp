#include "desktop/desktop_app.hpp"
#include "core/environment.hpp"

#include "app_state.hpp"
#include "api/server.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "desktop/commands.hpp"
#include "desktop/gtk_ptr.hpp"
#include "desktop/interface_scheme.hpp"
#include "desktop/main_window.hpp"
#include "desktop/page_scripts.hpp"
#include "desktop/shell_config.hpp"
#include "startup.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

namespace tolvane::desktop {

namespace {

constexpr const char* kNoApiMessage =
    "Tolvane could not start its local service, so projects can't be loaded. Close other copies of Tolvane and "
    "try again.";

std::shared_ptr<spdlog::logger> app_log() {
  static auto logger = logging::get("tolvane::desktop");
  return logger;
}

int fatal(std::string_view message) {
  std::cerr << "tolvane: fatal: " << message << std::endl;
  return 101;
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// WebKit's DMA-BUF renderer needs a GPU render node and, on X11, the DRI3 extension;
// without them (virtual machines, remote and virtual X servers) the page stays blank, so
// WebKit is told to draw without it. A value the user set stays.
void choose_renderer() {
  if (environment::get("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  bool usable = has_render_node();
  GdkDisplay* display = gdk_display_get_default();
  if (usable && display && GDK_IS_X11_DISPLAY(display)) {
    int opcode = 0, event = 0, error = 0;
    usable = XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
  }
  if (usable) return;
  app_log()->debug("No GPU render node or DRI3: the page is drawn without DMA-BUF");
  environment::set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == flag) return true;
  return false;
}

// The desktop application: web context, page scripts, commands, the window and the setup
// step. Lives on the main thread for the whole event loop.
class Shell {
 public:
  Shell(ShellConfig config, Runtime& runtime, std::optional<int> listener,
        std::shared_ptr<const files::StoreLock> store_lock)
      : config_(std::move(config)),
        runtime_(runtime),
        listener_(listener),
        store_lock_(std::move(store_lock)),
        context_(webkit_web_context_new()),
        content_(webkit_user_content_manager_new()),
        commands_(runtime, [this] { return window_.get(); }, [] { gtk_main_quit(); }) {
    register_interface_scheme(context_.get());
    add_page_scripts();
    commands_.register_on(content_.get());
    if (config_.automation) allow_automation();
  }

  // Runs the event loop: the window is created and shown first, then the setup step runs.
  void run() {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->open_window_and_set_up();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
  }

  // On the way out: cancels live work through the three hubs and waits a few seconds at
  // most for the runs to end. Before the setup step there is nothing to cancel and no wait.
  void exit() {
    if (!state_) return;
    app_log()->info("Exiting: cancelling live runs, calibrations and batches");
    startup::cancel_live_work(*state_);
  }

 private:
  void add_page_scripts() {
    std::vector<std::string> patterns;
    for (const auto& origin : config_.page_origins) patterns.push_back(origin + "/*");
    std::vector<const char*> allow;
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    for (const std::string* source : {&config_.api_script, &config_.bridge_script}) {
      if (source->empty()) continue;
      WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                                        nullptr);
      webkit_user_content_manager_add_script(content_.get(), script);
      webkit_user_script_unref(script);
    }
  }

  void allow_automation() {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* me = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, me->config_.title.c_str());
    webkit_application_info_set_version(info, 1, 3, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
  }

  // The driver gets the one window's view; the program opens no others.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
    auto* me = static_cast<Shell*>(self);
    return me->window_ ? me->window_->web_view() : nullptr;
  }

  void open_window_and_set_up() {
    window_ = std::make_unique<MainWindow>(config_, context_.get(), content_.get(), [] { gtk_main_quit(); });
    window_->show_and_load(config_.page_uri);
    set_up();
  }

  // Builds the application state, starts the API server (or says why there is none) and
  // attaches the window-event handler.
  void set_up() {
    state_ = AppState::create(startup::resource_dir(), *store_lock_);
    if (listener_) {
      startup::start_api_server(runtime_, *listener_, *state_, false);
    } else {
      show_no_api_dialog();
    }
    if (window_ && window_->is_open()) attach_window_events(*window_);
  }

  // Shown without waiting: the window stays usable and the answer changes nothing.
  void show_no_api_dialog() {
    app_log()->warn("Showing the error dialog: the local service is unavailable");
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? window_->gtk_window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", kNoApiMessage);
    gtk_window_set_title(GTK_WINDOW(dialog), config_.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  ShellConfig config_;
  Runtime& runtime_;
  std::optional<int> listener_;
  std::shared_ptr<const files::StoreLock> store_lock_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  Commands commands_;
  std::unique_ptr<MainWindow> window_;
  std::optional<AppState> state_;
};

// Another program holds the store: said on standard error and, where a display can be
// opened, in a dialog; the program then ends.
int refuse_store_in_use(int& argc, char**& argv, const std::string& why) {
  std::cerr << "tolvane: " << why << std::endl;
  if (gtk_init_check(&argc, &argv)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", why.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tolvane");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  logging::install_from_env();
  // First of all: a second program on the store would tidy away the first one's live work.
  std::string why;
  auto store_lock = startup::take_store_lock(why);
  if (!store_lock) return refuse_store_in_use(argc, argv, why);

  // The listener comes first, so that its address can go into the page's init script.
  std::optional<int> listener = startup::bind_api_listener();
  std::string api_script =
      listener ? api_init_script(api::local_port(*listener), startup::api_token()) : std::string();

  ShellConfig config;
  try {
    config = build_config_on_startup_thread(std::move(api_script), has_flag(argc, argv, "--automation"));
  } catch (const StartupThreadError& e) {
    return fatal(e.what());
  } catch (const std::exception& e) {
    std::cerr << "tolvane: the generated configuration failed during creation: " << e.what() << std::endl;
    return 101;
  }

  g_set_prgname(config.application_id.c_str());
  g_set_application_name(config.title.c_str());
  gdk_set_program_class(config.title.c_str());
  // The user's language for the window, but numbers always with a point: the server in
  // this process reads and writes the engines' files.
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (!gtk_init_check(&argc, &argv)) return fatal("error while building Tolvane: the display cannot be opened");
  choose_renderer();

  Runtime& runtime = Runtime::global();
  runtime.start();
  {
    Shell shell(std::move(config), runtime, listener, std::move(store_lock));
    shell.run();
    shell.exit();
    startup::stop_runtime(runtime);
  }
  return 0;
}

}  // namespace tolvane::desktop
