// Time from launch until rows are on screen: starts a GUI program, finds its mapped window (by
// _NET_WM_PID) and reads one pixel column of it every 2 ms until at least MIN pixels of that column
// have the colour COLOR. Reading the screen leaves the program's own start untouched, so any
// program can be measured the same way.
// usage: first-rows X COLOR MIN CMD...   (COLOR as rrggbb; X in window pixels)
// prints "mapped S s, shown S s" (-1 when not seen within 60 s); the program is then stopped.
// Build: cc -O2 -o first-rows first-rows.c $(pkg-config --cflags --libs x11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

// The largest viewable top-level window whose _NET_WM_PID is pid, or 0.
static Window find_window(Display* d, Atom pid_atom, pid_t pid, int* width, int* height) {
  Window root_return, parent, *children = NULL, best = 0;
  unsigned int count = 0;
  long best_area = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; i++) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        !data)
      continue;
    const long owner = items ? *(long*)data : -1;
    XFree(data);
    if (owner != pid) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if ((long)a.width * a.height > best_area) {
      best_area = (long)a.width * a.height;
      best = children[i];
      *width = a.width;
      *height = a.height;
    }
  }
  if (children) XFree(children);
  return best;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: first-rows X COLOR MIN CMD...\n");
    return 2;
  }
  const int x = atoi(argv[1]);
  const unsigned long color = strtoul(argv[2], NULL, 16);
  const int min = atoi(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const double t0 = now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  double mapped = -1, shown = -1;
  Window win = 0;
  int width = 0, height = 0;
  while (now() - t0 < 60 && shown < 0) {
    if (waitpid(child, NULL, WNOHANG) == child) break;
    if (!win) {
      win = find_window(d, pid_atom, child, &width, &height);
      if (win) mapped = now() - t0;
    }
    if (win && x < width) {
      XImage* column = XGetImage(d, win, x, 0, 1, height, AllPlanes, ZPixmap);
      if (column) {
        int hits = 0;
        for (int y = 0; y < height; y++) hits += (XGetPixel(column, 0, y) & 0xffffff) == color;
        XDestroyImage(column);
        if (hits >= min) shown = now() - t0;
      } else {
        win = 0;  // gone or replaced: look again
      }
    }
    usleep(2000);
  }
  printf("mapped %.3f s, shown %.3f s\n", mapped, shown);
  fflush(stdout);
  kill(-child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return 0;
}
