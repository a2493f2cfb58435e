#!/usr/bin/env bash
# Takes the screenshots of docs/: the tray icon, the open menu and its hotkey
# submenu (the keys of a PC keyboard) of a built orlavo, on a private Xvfb with
# trayer as the system tray.
#
#   docs/screenshots.sh [build directory, default build]
#
# Runs with a throw-away HOME and a placeholder key (no request is ever made),
# so the pictures show a ready Orlavo with the default settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
orlavo=$build/app/orlavo
[[ -x $orlavo ]] || { echo "no $orlavo: build first" >&2; exit 1; }

# On a private X server of its own: xvfb-run picks a free display.
if [[ -z ${ORLAVO_ON_PRIVATE_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" \
    env ORLAVO_ON_PRIVATE_DISPLAY=1 "$root/docs/screenshots.sh" "$build"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# $1: what to wait for, $2...: a command that succeeds once it is there.
wait_for() {
  local what=$1; shift
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out waiting for $what" >&2; exit 1
}

# $1: output file; $2: WxH; $3: X,Y of the top left corner; $4: times to enlarge.
grab() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "$2" -i "$DISPLAY+$3" -frames:v 1 \
    -vf "scale=iw*${4:-1}:ih*${4:-1}:flags=neighbor" "$1"
}

trayer --edge top --align right --widthtype request --height 32 --transparent false &
pids+=($!)
wait_for trayer xdotool search --onlyvisible --classname panel

mkdir -p "$work/home" "$work/tmp"
HOME=$work/home TMPDIR=$work/tmp GROQ_API_KEY=gsk_placeholder_for_screenshots QT_QPA_PLATFORM=xcb \
  "$orlavo" &
pids+=($!)
wait_for "the tray icon" xdotool search --onlyvisible --classname orlavo
# The icon is the hourglass until the readiness check ends; give it a moment.
sleep 1.5
icon=$(xdotool search --onlyvisible --classname orlavo | head -n 1)
# The tray panel holding the icon, four times enlarged.
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --classname panel | head -n 1)")"
grab "$root/docs/tray-icon.png" "${WIDTH}x${HEIGHT}" "$X,$Y" 4
eval "$(xdotool getwindowgeometry --shell "$icon")"

xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
menu_is_open() { [[ $(xdotool search --onlyvisible --classname orlavo | wc -l) -ge 2 ]]; }
wait_for "the menu" menu_is_open
sleep 0.5
grab "$root/docs/tray-menu.png" 400x300 "240,0"

# The hotkey submenu, reached from the keyboard: the record item, then 模式
# (the disabled status line and the separator are skipped), then 快捷鍵.
for key in Down Down Down Right; do
  xdotool key "$key"
  sleep 0.2
done
submenu_is_open() { [[ $(xdotool search --onlyvisible --classname orlavo | wc -l) -ge 3 ]]; }
wait_for "the hotkey submenu" submenu_is_open
sleep 0.5
grab "$root/docs/tray-hotkey-menu.png" 640x330 "0,0"
echo "wrote docs/tray-icon.png, docs/tray-menu.png and docs/tray-hotkey-menu.png"
