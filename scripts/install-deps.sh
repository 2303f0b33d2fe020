#!/usr/bin/env bash
# Installs everything Quorlex needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped by apt, the sherpa-onnx
# package is unpacked only once. Nothing is fetched outside Debian's archive
# and the npm registry.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir="${QUORLEX_DEPS_DIR:-$here/third_party}"
sherpa_version=1.13.8

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libicu-dev libcurl4-openssl-dev libpulse-dev libsecret-1-dev
  libre2-dev nlohmann-json3-dev libfmt-dev libcpp-httplib-dev
  libimgui-dev libstb-dev libglfw3-dev libmd4c-dev libxrandr-dev
  libx11-dev libxext-dev libgl-dev libglvnd-dev libfreetype-dev
  nodejs
  # runtime
  fonts-dejavu-core fonts-noto-cjk xdg-utils zenity glib-networking
  gsettings-desktop-schemas dconf-gsettings-backend libglib2.0-bin espeak-ng-data
  dbus dbus-bin dbus-daemon xauth x11-utils
  # test peers and real components
  curl openssl pulseaudio pulseaudio-utils gnome-keyring libsecret-tools
  xvfb xdotool xclip openbox xcompmgr tint2
  sox espeak-ng python3-onnx python3-numpy python3-websockets procps psmisc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

# npm ships with nodesource's nodejs; Debian's nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends npm
fi

sherpa_dir="$deps_dir/sherpa-onnx-$sherpa_version"
if [ ! -f "$sherpa_dir/libsherpa-onnx-c-api.so" ]; then
  mkdir -p "$deps_dir"
  tmp=$(mktemp -d "$deps_dir/.sherpa-XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack "sherpa-onnx-linux-x64@$sherpa_version" --silent >/dev/null)
  tar -xzf "$tmp/sherpa-onnx-linux-x64-$sherpa_version.tgz" -C "$tmp"
  rm -rf "$sherpa_dir"
  mv "$tmp/package" "$sherpa_dir"
fi
echo "dependencies ready (sherpa-onnx in $sherpa_dir)"
