/*
 * Sets window manager hints on a GLFW window through Xlib, using the ICCCM and EWMH properties.
 * Window states go two ways: before mapping, the property is written directly; once mapped, a
 * message asks the window manager to change it. The functions that change a window do nothing
 * without a display or window id, and flush at the end so the requests leave the client buffer at
 * once.
 */
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "internal/platform/gui/x11.h"

namespace quorlex::platform::gui::x11 {
namespace {

Atom Intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<Atom> States(Display* d, ::Window w) {
  std::vector<Atom> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, Intern(d, "_NET_WM_STATE"), 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      // Xlib hands back 32-bit format items as an array of long, which is 8 bytes each on 64-bit
      // Linux, so Atom is the right element type and uint32_t would not be.
      auto* atoms = reinterpret_cast<Atom*>(data);
      out.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  return out;
}

}  // namespace

unsigned long WindowID(GLFWwindow* w) { return glfwGetX11Window(w); }

void MakeNonActivating(GLFWwindow* w) {
  Display* d = glfwGetX11Display();
  ::Window xw = glfwGetX11Window(w);
  if (!d || !xw) return;
  // Starts from the hints already set, so that icon or urgency hints survive the write below.
  XWMHints* hints = XGetWMHints(d, xw);
  if (!hints) hints = XAllocWMHints();
  if (hints) {
    hints->flags |= InputHint;
    hints->input = False;
    XSetWMHints(d, xw, hints);
    XFree(hints);
  }
  Atom utility = Intern(d, "_NET_WM_WINDOW_TYPE_UTILITY");
  XChangeProperty(d, xw, Intern(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&utility), 1);
  XFlush(d);
}

void PrepareStates(GLFWwindow* w, bool above, bool skip_taskbar) {
  Display* d = glfwGetX11Display();
  ::Window xw = glfwGetX11Window(w);
  if (!d || !xw) return;
  // The write below replaces the whole property, so the present states are read first and merged
  // without duplicates.
  std::vector<Atom> states = States(d, xw);
  auto add = [&](const char* name) {
    Atom a = Intern(d, name);
    for (Atom s : states) {
      if (s == a) return;
    }
    states.push_back(a);
  };
  if (above) add("_NET_WM_STATE_ABOVE");
  if (skip_taskbar) {
    add("_NET_WM_STATE_SKIP_TASKBAR");
    add("_NET_WM_STATE_SKIP_PAGER");
  }
  XChangeProperty(d, xw, Intern(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  XFlush(d);
}

void RequestStates(GLFWwindow* w, bool above, bool skip_taskbar) {
  Display* d = glfwGetX11Display();
  ::Window xw = glfwGetX11Window(w);
  if (!d || !xw) return;
  // One message carries up to two states; a second atom of 0 means there is none.
  auto send = [&](Atom a, Atom b) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xw;
    e.xclient.message_type = Intern(d, "_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    e.xclient.data.l[1] = static_cast<long>(a);
    e.xclient.data.l[2] = static_cast<long>(b);
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  };
  if (above) send(Intern(d, "_NET_WM_STATE_ABOVE"), 0);
  if (skip_taskbar) send(Intern(d, "_NET_WM_STATE_SKIP_TASKBAR"), Intern(d, "_NET_WM_STATE_SKIP_PAGER"));
  XFlush(d);
}

void SetUserTimeZero(GLFWwindow* w) {
  Display* d = glfwGetX11Display();
  ::Window xw = glfwGetX11Window(w);
  if (!d || !xw) return;
  // Must be a long even though the format is 32, because Xlib reads such items as longs. EWMH
  // defines a user time of 0 as a request for no focus on mapping, so it has to be set before
  // that.
  long zero = 0;
  XChangeProperty(d, xw, Intern(d, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&zero), 1);
  XFlush(d);
}

}  // namespace quorlex::platform::gui::x11
