# Shared by scripts/test and scripts/demo: paths, the build, and a private X display.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state="$root/.state"
mkdir -p "$state"

configure_and_build() { # build-dir [extra cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLLVANE_WERROR=ON "$@" >"$state/$(basename "$dir").configure.log" 2>&1 \
    || { cat "$state/$(basename "$dir").configure.log"; return 1; }
  ninja -C "$dir" -j"$(nproc)"
}

# Starts Xvfb with openbox on a free display number; sets DISPLAY and xvfb_pid/openbox_pid.
start_private_display() {
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $DISPLAY" >&2; return 1; }
  openbox --sm-disable >"$state/openbox.log" 2>&1 &
  openbox_pid=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  setxkbmap -layout us,gr 2>/dev/null || true
}

stop_private_display() {
  [ -n "${openbox_pid:-}" ] && kill "$openbox_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
}
