#!/bin/sh
# Runs the player's screenshot tests under a virtual X server; exit 77 (skipped) only when none can
# start.
# CI sets ENGINE_REQUIRE_X_TESTS=1: there a virtual X server that cannot start fails the test
# rather than skipping it, so the windowed checks can never go missing unnoticed.
. "${0%/*}/../../../cmake/XTestSkips.sh"
test_binary="$1"
# The CPU Vulkan driver's manifest found when the build was configured (empty: none was).
driver="${2-}"
if [ -z "$driver" ] || [ ! -f "$driver" ]; then
  skip "skipped: the CPU Vulkan driver (lvp_icd*.json in /usr/share/vulkan/icd.d, package mesa-vulkan-drivers) was not found when the build was configured"
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  skip "skipped: xvfb-run is not installed (package xvfb), so no X server can be started"
fi
marker="$(mktemp)"
report="$(mktemp)"
PLAYER_VULKAN_SCREENSHOT=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh -c 'echo started > "$1"; shift; exec "$@"' sh "$marker" \
  "$test_binary" --gtest_filter='PlayerScreenshot.*' --gtest_output="xml:$report"
status=$?
started="$(cat "$marker" 2>/dev/null)"
rm -f "$marker"
if [ "$started" != "started" ]; then
  rm -f "$report"
  skip "skipped: Xvfb could not start"
fi
status_with_skips "$status" "$report"
