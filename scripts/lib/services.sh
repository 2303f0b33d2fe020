# Private instances of the real components the tests use: a PulseAudio
# server with null sinks and a virtual microphone, a Secret Service
# (gnome-keyring on its own D-Bus session), and an X server with a window
# manager and a compositor. Source this file, call start_services, and
# stop_services from an EXIT trap. Everything lives under one temporary
# folder and every process started here is stopped by its id.

services_dir=""
services_pids=()

start_pulse() {
  local d="$services_dir/pulse"
  mkdir -p -m 700 "$d/run" "$d/state"
  cat >"$d/ci.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=ci_sink rate=48000 channels=2
load-module module-null-sink sink_name=ci_mic_feed rate=48000 channels=1
load-module module-remap-source master=ci_mic_feed.monitor source_name=ci_mic
set-default-sink ci_sink
set-default-source ci_mic
PA
  export PULSE_RUNTIME_PATH="$d/run/pulse" PULSE_STATE_PATH="$d/state" PULSE_COOKIE="$d/cookie"
  XDG_RUNTIME_DIR="$d/run" pulseaudio --daemonize=no -n -F "$d/ci.pa" --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$d/pulse.log" >/dev/null 2>&1 &
  services_pids+=($!)
  export PULSE_SERVER="unix:$d/run/pulse/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start:"; cat "$d/pulse.log"; return 1; }
  export QUORLEX_TEST_PULSE=1
}

start_keyring() {
  local d="$services_dir/keyring"
  mkdir -p -m 700 "$d/run" "$d/home" "$d/share"
  dbus-daemon --session --fork --address="unix:path=$d/run/bus" --print-pid=3 3>"$d/dbus.pid" >/dev/null
  services_pids+=("$(cat "$d/dbus.pid")")
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$d/run/bus"
  printf %s ci-password | HOME="$d/home" XDG_DATA_HOME="$d/share" XDG_RUNTIME_DIR="$d/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  services_pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.05
  done
  export QUORLEX_TEST_KEYRING=1
}

start_x11() {
  local n
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$services_dir/xvfb.log" 2>&1 &
  services_pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox --sm-disable >"$services_dir/openbox.log" 2>&1 &
  services_pids+=($!)
  xcompmgr -n >"$services_dir/xcompmgr.log" 2>&1 &
  services_pids+=($!)
  export QUORLEX_TEST_X11=1
}

start_services() {
  services_dir=$(mktemp -d /tmp/quorlex-services-XXXXXX)
  export XDG_RUNTIME_DIR="$services_dir/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  start_pulse
  start_keyring
  start_x11
  # Tests that need one of these fail instead of skipping when it is missing.
  export QUORLEX_REQUIRE_SERVICES=1
}

stop_services() {
  [ -n "$services_dir" ] || return 0
  [ -n "${PULSE_SERVER:-}" ] && pactl exit >/dev/null 2>&1 || true
  local pid
  for pid in "${services_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${services_pids[@]}"; do
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$services_dir"
  services_dir=""
}
