#!/usr/bin/env bash
# Starts the built desktop program on a virtual X display and saves a picture
# of its window to docs/screenshot.png. Build first (scripts/run.sh, or any
# build folder given as KOVRA_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh screenshot

build_dir=${KOVRA_BUILD_DIR:-build}
program="$build_dir/harness/kovra-harness"
output=docs/screenshot.png
[ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor.
Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb "$program" &
program_pid=$!

# The window is ready once it can be captured by its title; give it a moment
# more to paint.
for _ in $(seq 100); do
  if xwd -silent -name "KOVRA32 TEST" >"$work/window.xwd" 2>/dev/null; then break; fi
  sleep 0.1
done
[ -s "$work/window.xwd" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1
xwd -silent -name "KOVRA32 TEST" >"$work/window.xwd"

mkdir -p docs
convert "xwd:$work/window.xwd" "png:$output"
echo "saved $output"
