# Shared by scripts/test and scripts/demo: paths, the build, and a private X display.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state="$root/.state"
mkdir -p "$state"

# ccache, where installed, keeps a second build (or a second clone) from compiling again what
# did not change.
compiler_launcher=()
if command -v ccache >/dev/null; then
  compiler_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths below the clone count as relative, so a fresh clone elsewhere hits the cache too.
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
fi

configure_build() { # build-dir [extra cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLLVANE_WERROR=ON "${compiler_launcher[@]}" "$@" \
    >"$state/$(basename "$dir").configure.log" 2>&1 \
    || { cat "$state/$(basename "$dir").configure.log"; return 1; }
}

configure_and_build() { # build-dir [extra cmake args...]
  configure_build "$@" && ninja -C "$1" -j"$(nproc)"
}

# Starts a private X server with openbox on a free display number and sets DISPLAY and
# xvfb_pid/openbox_pid. Xvfb by default; with "xephyr", a nested server shown as a window on
# the current display, so that what runs inside can grab only that window's keyboard.
# What runs inside is in an X11 session, whatever session the caller's terminal belongs to:
# WAYLAND_DISPLAY is cleared and XDG_SESSION_TYPE set to x11 once the server is up.
start_private_display() { # [xephyr]
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  if [ "${1:-}" = xephyr ]; then
    Xephyr ":$n" -screen 1280x800 -resizeable -no-host-grab -nolisten tcp \
      -title "Tollvane demo (display :$n)" >"$state/xephyr.log" 2>&1 &
  else
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  fi
  xvfb_pid=$!
  export DISPLAY=":$n" XDG_SESSION_TYPE=x11
  unset WAYLAND_DISPLAY
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "the X server did not start on $DISPLAY" >&2; return 1; }
  openbox --sm-disable >"$state/openbox.log" 2>&1 &
  openbox_pid=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  setxkbmap -layout us,gr 2>/dev/null || true
}

stop_private_display() {
  # Either may have ended already (openbox does when the lock takes the screen); under set -e
  # a failed kill must not end the caller before Xvfb is stopped.
  [ -z "${openbox_pid:-}" ] || kill "$openbox_pid" 2>/dev/null || true
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}

# The lock window of the client on the current display: the full-screen window of class
# tollvane that the window manager handles (the covers of a starting client and of watchdog.exe
# are override-redirect), or nothing.
lock_window() {
  local id info
  for id in $(xdotool search --onlyvisible --class tollvane 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q 'Override Redirect State: no' <<<"$info" || continue
    [ "$(awk '/Width:/ {print $2}' <<<"$info")" -ge 1000 ] && { echo "$id"; return 0; }
  done
  return 0
}

# Pids of this build's lock client and watchdog that run on display $1 (the watchdog is
# started by the client, so its pid is known to no script).
lock_processes_on() { # display
  local pid exe
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [ "$exe" = "$root/build/bin/tollvane" ] || [ "$exe" = "$root/build/bin/watchdog.exe" ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$1" && echo "$pid"
  done
  return 0
}
