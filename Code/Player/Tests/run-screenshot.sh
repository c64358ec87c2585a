#!/bin/sh
# Runs the player's screenshot tests under a virtual X server; exit 77 (skipped) only when none can
# start.
test_binary="$1"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is not installed (package xvfb), so no X server can be started"
  exit 77
fi
marker="$(mktemp)"
PLAYER_VULKAN_SCREENSHOT=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh -c 'echo started > "$1"; shift; exec "$@"' sh "$marker" \
  "$test_binary" --gtest_filter='PlayerScreenshot.*'
status=$?
started="$(cat "$marker" 2>/dev/null)"
rm -f "$marker"
if [ "$started" != "started" ]; then
  echo "skipped: Xvfb could not start"
  exit 77
fi
exit $status
