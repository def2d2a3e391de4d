#pragma once
// The top-level windows of the X display and the player's way of closing one
// (the window manager's delete request), for tests that run a launcher on
// the display. GTK is initialised on first use.
//
// Xlib comes with GTK into the process, but is not linked by name here: its
// few functions are taken from the loaded library.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>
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
// manager does (WM_DELETE_WINDOW), and returns once the display server has
// taken the request.
inline void CloseAsThePlayer(::Window id) {
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  if (GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk, id)) gdk_window_destroy(window);
  gdk_display_sync(gdk);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

// A client of the display of its own that closes a window as the player
// does, then hangs up, as a window manager's helper or a script does.
//
// The display server drops whatever a client sent that it has not read yet
// when it sees the client hang up; it reads late while another client holds
// it or keeps it busy. So the close counts as sent only once the server has
// answered a request made after it: a client that hangs up sooner loses it.
class Player {
 public:
  Player() : connection_(xlib<Display* (*)(const char*)>("XOpenDisplay")(nullptr)) {
    if (!connection_) throw std::runtime_error("the player cannot reach the display");
    // Asked now: each question waits for the server.
    auto internAtom = xlib<Atom (*)(Display*, const char*, Bool)>("XInternAtom");
    protocols_ = internAtom(connection_, "WM_PROTOCOLS", False);
    deleteWindow_ = internAtom(connection_, "WM_DELETE_WINDOW", False);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() { HangUp(); }

  void Close(::Window id) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow_);
    event.xclient.data.l[1] = CurrentTime;
    xlib<Status (*)(Display*, ::Window, Bool, long, XEvent*)>("XSendEvent")(connection_, id, False, NoEventMask,
                                                                          &event);
    xlib<int (*)(Display*, Bool)>("XSync")(connection_, False);
  }

  // Drops the connection at once, as one-shot tools do (Xlib's own closing
  // would wait for the server first). The little that Xlib holds for it is
  // left behind.
  void HangUp() {
    if (connection_) ::close(xlib<int (*)(Display*)>("XConnectionNumber")(connection_));
    connection_ = nullptr;
  }

 private:
  Display* connection_;
  Atom protocols_ = 0;
  Atom deleteWindow_ = 0;
};

// Holds the display for this process alone while it lives, as a client does
// for a moment when it starts (the engine's helper process among them): the
// server reads no other client meanwhile.
class HeldDisplay {
 public:
  HeldDisplay() {
    gdk_x11_display_grab(gdk_display_get_default());
    gdk_display_sync(gdk_display_get_default());
  }
  HeldDisplay(const HeldDisplay&) = delete;
  HeldDisplay& operator=(const HeldDisplay&) = delete;
  ~HeldDisplay() {
    gdk_x11_display_ungrab(gdk_display_get_default());
    gdk_display_sync(gdk_display_get_default());
  }
};

}  // namespace x_windows
