/*
 * Builds a frameless top-level GTK window around one WebKit view and turns GTK and WebKit signals
 * into window actions or messages for the page. Mouse events over the view go through a single
 * edge test, which decides both the resize cursor and whether a press starts a resize. State
 * travels back to the page as script calls made by emit. The signal handlers hold a raw pointer to
 * the window object, and an open flag, cleared when GTK destroys the widget, guards the window
 * controls and emit from then on. The size and state handlers are attached separately, after the
 * window is shown.
 */
#include "desktop/main_window.hpp"

#include "core/logging.hpp"
#include "desktop/page_scripts.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace tolvane::desktop {

namespace {

// How far from the window's border a press starts an edge resize, in logical pixels.
constexpr double kResizeBorder = 6.0;

std::shared_ptr<spdlog::logger> window_log() {
  static auto logger = logging::get("tolvane::desktop");
  return logger;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  // Reached only for a value outside the eight edges; the switch covers each of those.
  return "default";
}

// Close runs even after a failed write, because a loader must be closed before its last reference
// goes; a failure in either step gives null. The pixbuf belongs to the loader, so retain takes a
// separate reference before the loader is released on return.
GObjectPtr<GdkPixbuf> decode_png(std::string_view png) {
  auto loader = GObjectPtr<GdkPixbufLoader>(gdk_pixbuf_loader_new());
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  return ok ? retain(gdk_pixbuf_loader_get_pixbuf(loader.get())) : nullptr;
}

}  // namespace

// GTK owns a top-level window itself, so retain adds a reference that keeps the pointer valid
// after the widget is destroyed. The handlers receive this object's address, so it must not move
// while the window is open.
MainWindow::MainWindow(const ShellConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
                       std::function<void()> closed)
    : window_(retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      page_origins_(config.page_origins),
      closed_(std::move(closed)) {
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.window_label.c_str());
  gtk_widget_set_name(GTK_WIDGET(window), config.window_label.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  // With no frame from the window manager, edge_at stands in for the resize borders and start_drag
  // for the title bar.
  gtk_window_set_decorated(window, FALSE);
  // Transparent where a compositor can blend it, so that the page's rounded corners show
  // the desktop; without one a transparent window would only show black.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  bool transparent = rgba && gdk_screen_is_composited(screen);
  if (transparent) {
    // The visual has to be chosen before the window is realized, which happens when show_and_load
    // shows it. App-paintable keeps GTK from painting the theme's background over the transparent
    // area.
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  set_icons(config.icon_png);

  // These properties can be set only at construction, hence g_object_new. The view's floating
  // reference is taken over by the window in gtk_container_add, so view_ is borrowed and must not
  // be used once the window is destroyed.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
  if (transparent) {
    // The view paints an opaque background of its own by default, which would hide the window's
    // transparency.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

// Destroying the widget runs on_destroy at once, so the callback is cleared first; otherwise
// tearing down this object would be reported as the window closing. If the window has already
// closed, just the reference is dropped.
MainWindow::~MainWindow() {
  if (open_) {
    closed_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
}

void MainWindow::show_and_load(const std::string& uri) {
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// The GDK window is null until the widget is realized, and that counts as not maximized.
bool MainWindow::is_maximized() const {
  if (!open_) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

void MainWindow::minimize() {
  if (open_) gtk_window_iconify(window_.get());
}

void MainWindow::toggle_maximize() {
  if (!open_) return;
  if (is_maximized())
    gtk_window_unmaximize(window_.get());
  else
    gtk_window_maximize(window_.get());
}

// Asks for a close as the window manager would; GTK handles the request later from the event loop,
// and on_destroy then does the bookkeeping.
void MainWindow::close() {
  if (open_) gtk_window_close(window_.get());
}

// Takes the pointer's state from the device, as no button event is at hand here. The move needs
// root coordinates, so the position is read again from the device rather than relative to the
// window.
void MainWindow::start_drag() {
  if (!open_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!pointer || !gdk) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;  // already released: a click, not a drag
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_.get(), 1, x, y, GDK_CURRENT_TIME);
}

// Name and payload are written as JSON, so quotes inside them cannot end the script's literals.
// For a maximize change the call's arguments become ("window-maximized-changed", true). The typeof
// test makes the script do nothing while the page has not defined the hook, and the result is not
// waited for.
void MainWindow::emit(std::string_view event, const json::value& payload) {
  if (!open_) return;
  std::string hook(kEventHook);
  std::string script = "typeof " + hook + " === \"function\" && " + hook + "(" +
                       json::write_compact(json::value(event)) + ", " + json::write_compact(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// In a view 800 wide, x below 6 is the left border and x from 794 up is the right one; 793 is
// neither. Corners are tested before sides: at (2, 3) both top and left hold, and testing top
// first would lose the diagonal resize. A maximized window has no resize borders.
std::optional<GdkWindowEdge> MainWindow::edge_at(double x, double y) const {
  if (is_maximized()) return std::nullopt;
  double width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  double height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Double and triple clicks arrive with other event types and pass through. TRUE stops the press
// here, so the page does not also see a click when a resize starts.
gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = me->edge_at(event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(me->window_.get(), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// The page sets its own cursors; near the border the resize cursor takes over.
gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  auto edge = me->edge_at(event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (edge) {
    auto cursor = GObjectPtr<GdkCursor>(gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge)));
    gdk_window_set_cursor(gdk, cursor.get());
    me->edge_cursor_ = true;
  } else if (me->edge_cursor_) {
    // Reset once, on leaving the border; doing so on every move would keep wiping the page's own
    // cursor.
    gdk_window_set_cursor(gdk, nullptr);
    me->edge_cursor_ = false;
  }
  return FALSE;
}

bool MainWindow::is_own_page(const char* uri) const {
  std::string_view text(uri ? uri : "");
  if (text.starts_with("about:")) return true;
  for (const auto& origin : page_origins_) {
    if (!text.starts_with(origin)) continue;
    auto rest = text.substr(origin.size());
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
  }
  return false;
}

// The address must not be null; on_decide_policy checks that first. GTK fills in the error only on
// failure, and the owning pointer then frees it.
void MainWindow::open_externally(const char* uri) {
  GError* raw = nullptr;
  if (!gtk_show_uri_on_window(gtk_window(), uri, GDK_CURRENT_TIME, &raw)) {
    GErrorPtr error(raw);
    window_log()->warn("Could not open {} with the default application: {}", uri, error ? error->message : "unknown error");
  }
}

// Links to other addresses, and pages asked for in a new window, open in the desktop's
// default application; the window itself only shows the program's own pages.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // FALSE leaves the decision to WebKit. That covers link clicks within the program's pages and
  // navigations that are not link clicks, such as the first load.
  if (!new_window && !(link && !me->is_own_page(uri))) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (uri && *uri) me->open_externally(uri);
  return TRUE;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self) { static_cast<MainWindow*>(self)->close(); }

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->open_ = false;
  // Moved to a local before the call, so the member is given up before outside code runs. An empty
  // callback, as left by the destructor, is skipped.
  if (auto closed = std::move(me->closed_)) closed();
}

void MainWindow::set_icons(std::string_view png) {
  if (png.empty()) return;
  auto pixbuf = decode_png(png);
  if (!pixbuf) return;
  GList* icons = nullptr;
  for (int size : {128, 256})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
  gtk_window_set_icon_list(window_.get(), icons);
  // The window keeps its own references to the icons, so the list and the ones made here are
  // released.
  g_list_free_full(icons, g_object_unref);
}

namespace {

struct WindowEvents {
  MainWindow* window;
  // No real size is -1, so the first configure event is reported even if the window has only
  // moved.
  int width = -1;
  int height = -1;
};

void send_maximized(MainWindow& window, bool maximized) { window.emit("window-maximized-changed", maximized); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* events = static_cast<WindowEvents*>(data);
  if (event->width == events->width && event->height == events->height) return FALSE;  // moved, not resized
  events->width = event->width;
  events->height = event->height;
  send_maximized(*events->window, events->window->is_maximized());
  return FALSE;
}

// The window layer learns of (un)maximising apart from the resize that goes with it, so the
// state change is sent too: the page then always ends up with the current state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
  send_maximized(*static_cast<WindowEvents*>(data)->window, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

}  // namespace

// The window object owns the WindowEvents and deletes it when finalized. Call this once per
// window: a second call replaces the stored data and frees the one the earlier handlers still
// point to.
void attach_window_events(MainWindow& window) {
  GtkWindow* gtk = window.gtk_window();
  if (!gtk) return;
  auto* events = new WindowEvents{&window};
  g_object_set_data_full(G_OBJECT(gtk), "tolvane-window-events", events,
                         [](gpointer data) { delete static_cast<WindowEvents*>(data); });
  g_signal_connect(gtk, "configure-event", G_CALLBACK(on_configure), events);
  g_signal_connect(gtk, "window-state-event", G_CALLBACK(on_window_state), events);
}

}  // namespace tolvane::desktop
