#pragma once
// The top-level windows of the X display and the player's way of closing one
// (the window manager's delete request), for tests that run a launcher on
// the display. GTK is initialised on first use.
//
// Xlib comes with GTK into the process, but is not linked by name here: its
// few functions are taken from the loaded library.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace x_windows {

struct TopLevel {
  ::Window id = 0;
  std::string title;
};

template <typename Function>
Function xlib(const char* name) {
  void* symbol = ::dlsym(RTLD_DEFAULT, name);
  if (!symbol) throw std::runtime_error(std::string("no ") + name + " in the process");
  return reinterpret_cast<Function>(symbol);
}

inline Display* display() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) throw std::runtime_error("no display for the test");
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

inline std::vector<TopLevel> TopLevels() {
  auto queryTree = xlib<Status (*)(Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned*)>("XQueryTree");
  auto fetchName = xlib<Status (*)(Display*, ::Window, char**)>("XFetchName");
  auto xfree = xlib<int (*)(void*)>("XFree");
  Display* x = display();
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<TopLevel> windows;
  // A window may go between the listing and the question for its name.
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  if (queryTree(x, gdk_x11_get_default_root_xwindow(), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (fetchName(x, children[i], &name) && name) {
        windows.push_back({children[i], name});
        xfree(name);
      }
    }
    if (children) xfree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return windows;
}

// The windows titled `title`, once there is one (or, after a while, none).
inline std::vector<TopLevel> WaitForTitle(const std::string& title) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<TopLevel> found;
    for (const auto& window : TopLevels()) {
      if (window.title == title) found.push_back(window);
    }
    if (!found.empty() || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Asks the window's owner to close it, as the close button of a window
// manager does (WM_DELETE_WINDOW).
inline void CloseAsThePlayer(::Window id) {
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  if (GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk, id)) gdk_window_destroy(window);
  gdk_display_flush(gdk);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

}  // namespace x_windows
