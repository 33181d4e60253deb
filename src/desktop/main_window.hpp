#pragma once
// The one window "main": undecorated and transparent, so that the page paints everything,
// with edge resizing done here and dragging started from the page's drag region.
#include "core/json.hpp"
#include "desktop/gtk_ptr.hpp"
#include "desktop/shell_config.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::desktop {

class MainWindow {
 public:
  // Runs on the main thread; `closed` is called once when the window has been destroyed.
  MainWindow(const ShellConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
             std::function<void()> closed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show_and_load(const std::string& uri);
  bool is_open() const { return open_; }
  // Null once the window has been destroyed.
  GtkWindow* gtk_window() const { return open_ ? window_.get() : nullptr; }
  WebKitWebView* web_view() const { return view_; }

  bool is_maximized() const;
  void minimize();
  void toggle_maximize();
  void close();
  // Hands the move to the window manager while the primary button is still held.
  void start_drag();
  // Calls the page's listeners of `event` with the payload.
  void emit(std::string_view event, const json::value& payload);

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  bool is_own_page(const char* uri) const;
  void open_externally(const char* uri);
  void set_icons(std::string_view png);

  GObjectPtr<GtkWindow> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::vector<std::string> page_origins_;
  std::function<void()> closed_;
  bool open_ = true;
  bool edge_cursor_ = false;
};

// Sends "window-maximized-changed" with the window's maximised state after every resize,
// and whenever that state itself changes.
void attach_window_events(MainWindow& window);

}  // namespace tolvane::desktop
