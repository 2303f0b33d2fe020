// The real Host: GLFW 3.3 windows on X11 with an OpenGL 3.3 core context
// each (all sharing objects), one ImGui context per window with its own GLFW
// callbacks, and one font atlas uploaded once as a single-channel texture.
//
// On X11 (what the options become):
// - Frameless: no decorations. NoResize: fixed size hints. AlwaysOnTop:
//   _NET_WM_STATE_ABOVE (needs an EWMH window manager).
// - SkipTaskbar: _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER, set before the
//   window is mapped (and again before every show).
// - NonActivating: never focused on show, WM_HINTS input = False and a
//   utility window type: clicks still reach the window, the focus stays.
// - Transparent, CornerRadius: a framebuffer with alpha (shown through only
//   when a compositor runs), cleared to transparent; the background, when
//   there is one, is painted as a body with the corner radius.
// - HiddenTitleBar: the window manager keeps its own title bar, so the
//   reported title-bar height and insets are 0.
// - Backdrop: recorded; no material is ever in force.
// - ShowInactive: mapped without focus (_NET_WM_USER_TIME 0).
// Window drag regions move the window by following the pointer.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/platform/gui/fonts.h"
#include "internal/platform/gui/host.h"

namespace quorlex::platform::gui {

struct HostOptions {
  FontOptions Fonts;
  // Overrides the per-user data folder (where window state is kept).
  std::string UserDataDir;
  std::string StateFileName = "window-state.json";
  // Passes drawn after input so that hover and sizes settle.
  int SettleFrames = 3;
  // Linux has no such system preference; it can be set here.
  bool ReduceTransparency = false;
  // How often the system's light or dark preference is read again.
  base::Duration AppearancePoll = std::chrono::seconds(2);
  base::LogFunc Log;  // GLFW errors and ignored window-state problems
};

base::Result<std::unique_ptr<Host>> NewHost(HostOptions options = {});

// The X window of a window of this host (0 for any other window, or once closed).
unsigned long X11WindowID(const Window& window);

}  // namespace quorlex::platform::gui
