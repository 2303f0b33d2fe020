// The X11 parts GLFW 3.3 does not offer, kept apart because Xlib's macros
// (None, Bool, Status) clash with ordinary names.
#pragma once

struct GLFWwindow;

namespace quorlex::platform::gui::x11 {

// The window never takes the input focus (WM_HINTS input = False) and is a
// utility window.
void MakeNonActivating(GLFWwindow* w);
// Before mapping: adds _NET_WM_STATE_ABOVE (when above) and
// _NET_WM_STATE_SKIP_TASKBAR with _SKIP_PAGER (when skip) to the states the
// window already has; a window manager removes them when a window is hidden.
void PrepareStates(GLFWwindow* w, bool above, bool skip_taskbar);
// After mapping: asks the window manager to add the same states. A window
// hidden and shown again at once may be mapped before the manager has
// finished withdrawing it (and dropped its states); the request repairs that.
void RequestStates(GLFWwindow* w, bool above, bool skip_taskbar);
// Asks the window manager not to focus the window when it is next mapped.
void SetUserTimeZero(GLFWwindow* w);
// The X window id.
unsigned long WindowID(GLFWwindow* w);

}  // namespace quorlex::platform::gui::x11
