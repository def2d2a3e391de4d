// Saves a picture of the top-level window with a given title, as it shows
// on the X display, to a PNG file: for the demo, which runs where neither a
// window manager nor a screenshot program may be installed.
//
//   screenshot TITLE FILE.png
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The first top-level window titled `title`, waiting for it a while.
::Window findWindow(Display* x, const std::string& title) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name) {
          if (title == name) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: screenshot TITLE FILE.png" << std::endl;
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "screenshot: no display" << std::endl;
    return 1;
  }
  GdkDisplay* display = gdk_display_get_default();
  ::Window id = findWindow(gdk_x11_display_get_xdisplay(display), argv[1]);
  GdkWindow* window = id ? gdk_x11_window_foreign_new_for_display(display, id) : nullptr;
  if (!window) {
    std::cerr << "screenshot: no window titled " << argv[1] << std::endl;
    return 1;
  }
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  GError* error = nullptr;
  if (!picture || !gdk_pixbuf_save(picture, argv[2], "png", &error, nullptr)) {
    std::cerr << "screenshot: cannot save " << argv[2] << (error ? std::string(": ") + error->message : "")
              << std::endl;
    return 1;
  }
  return 0;
}
