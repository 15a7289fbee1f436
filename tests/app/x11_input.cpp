/*
 * Searches an X server's window tree for a title and sends key events to the window found. Each
 * entry point opens its own connection and closes it before returning, so only the numeric window
 * id passes from the search to the typing. Both sync before closing, so the server has handled
 * their requests by then.
 */
#include "app/x11_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace {

// The window's name as its bytes: SDL names its windows in UTF-8 (a type XFetchName does not return), and a
// title of plain ASCII letters is the same bytes in every encoding.
bool name_holds(Display* d, Window w, const std::string& title) {
  XTextProperty name{};
  if (XGetWMName(d, w, &name) == 0 || name.value == nullptr) return false;
  const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
  XFree(name.value);
  return text.find(title) != std::string::npos;
}

// Tests the window itself before its children and stops at the first match. A window whose
// children cannot be queried counts as no match, and the search goes on with its siblings.
unsigned long find_below(Display* d, Window w, const std::string& title) {
  if (name_holds(d, w, title)) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = find_below(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

// Xlib's default handler ends the process on a protocol error; with this one the failed call just
// reports failure.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

unsigned long x11_find_window(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  // A window may go while the tree is walked.
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  const unsigned long found = find_below(d, DefaultRootWindow(d), title);
  // Errors arrive asynchronously, so collect any outstanding ones while the ignoring handler is
  // still installed.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return found;
}

bool x11_type_key(const std::string& display, unsigned long window, const char* key) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const KeySym sym = XStringToKeysym(key);
  // A valid keysym still gives keycode 0 when the server's keyboard map has no key for it.
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (code == 0 || window == 0) {
    XCloseDisplay(d);
    return false;
  }
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = d;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.subwindow = 0;
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    e.xkey.keycode = code;
    XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}
