#!/bin/sh
# Runs the windowed Vulkan tests under a virtual X server (kept from resetting between the tests, when
# each closes its last connection); exit 77 (skipped) only when none can start.
# CI sets ENGINE_REQUIRE_X_TESTS=1: there a virtual X server that cannot start fails the test
# rather than skipping it, so the windowed checks can never go missing unnoticed.
skip() {
  echo "$1"
  if [ "${ENGINE_REQUIRE_X_TESTS:-0}" = "1" ]; then
    echo "failed: ENGINE_REQUIRE_X_TESTS=1 does not allow this test to be skipped"
    exit 1
  fi
  exit 77
}
test_binary="$1"
if ! command -v xvfb-run >/dev/null 2>&1; then
  skip "skipped: xvfb-run is not installed (package xvfb), so no X server can be started"
fi
marker="$(mktemp)"
report="$(mktemp)"
RHI_VULKAN_WINDOWED=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh -c 'echo started > "$1"; shift; exec "$@"' sh "$marker" \
  "$test_binary" --gtest_filter='VkWindowed.*' --gtest_output="xml:$report"
status=$?
started="$(cat "$marker" 2>/dev/null)"
rm -f "$marker"
if [ "$started" != "started" ]; then
  rm -f "$report"
  skip "skipped: Xvfb could not start"
fi
# A test that skipped inside the server (xdotool or Xlib missing) is a windowed check gone missing
# as well: under ENGINE_REQUIRE_X_TESTS=1 it fails the run, naming the skipped tests.
if [ "$status" -eq 0 ] && [ "${ENGINE_REQUIRE_X_TESTS:-0}" = "1" ] && grep -q 'result="skipped"' "$report" 2>/dev/null; then
  echo "failed: ENGINE_REQUIRE_X_TESTS=1 does not allow these tests to be skipped:"
  grep -o '<testcase name="[^"]*"[^>]*result="skipped"[^>]*classname="[^"]*"' "$report" |
    sed 's/<testcase name="\([^"]*\)".*classname="\([^"]*\)"/  \2.\1/'
  status=1
fi
rm -f "$report"
exit $status
