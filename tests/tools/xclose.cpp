// Asks an X window to close the way a window manager's close button does:
// a WM_DELETE_WINDOW client message.
//   xclose WINDOW_ID
//   xclose --next FILE   for every line read on standard input, closes the
//                        next top-level window mapped after it, at the moment
//                        it is mapped, as a window manager that closes each
//                        new window at once would; appends its id to FILE.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return sent != 0;
}

int close_next(Display* display, const char* file) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  int armed = 0;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect || armed == 0) continue;
      if (event.xmap.event != DefaultRootWindow(display)) continue;
      --armed;
      send_close(display, event.xmap.window);
      if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%lu\n", event.xmap.window);
        std::fclose(out);
      }
    }
    if (::poll(fds, 2, -1) < 0) return 1;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return 0;
      for (ssize_t i = 0; i < n; ++i) armed += buffer[i] == '\n';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool next = argc == 3 && std::strcmp(argv[1], "--next") == 0;
  if (argc != 2 && !next) {
    std::fprintf(stderr, "usage: xclose WINDOW_ID | xclose --next FILE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xclose: cannot open display\n");
    return 1;
  }
  if (next) return close_next(display, argv[2]);
  const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const bool sent = send_close(display, window);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
