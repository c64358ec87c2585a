#!/bin/sh
# Runs the X11 shell test inside a virtual X server. Exit 77 (skipped) only when the server
# cannot be started; a failing test fails.
# Usage: RunX11Test.sh <ShellTests executable> <scratch folder>
# CI sets ENGINE_REQUIRE_X_TESTS=1: there a virtual X server that cannot start fails the test
# rather than skipping it, so the windowed checks can never go missing unnoticed.
. "${0%/*}/../../../../cmake/XTestSkips.sh"
tests="$1"
marker="$2/x11-started"
report="$2/x11-report.xml"
if ! command -v xvfb-run >/dev/null 2>&1; then
  skip "ShellX11 skipped: xvfb-run is not installed (tools/install-deps installs xvfb)"
fi
rm -f "$marker"
# The X libraries keep caches for the process's life; leak reports about them are not ours.
# -noreset: each test closes its display, and a server that resets when its last client leaves
# refuses the next test's connection for a moment, so SDL falls back to another video driver.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" xvfb-run -a -s "-noreset" env -u SDL_VIDEODRIVER ENGINE_X11_TEST=1 \
  sh -c 'touch "$0" && exec "$1" --gtest_filter=ShellX11.* --gtest_output="xml:$2"' "$marker" "$tests" "$report"
status=$?
if [ ! -f "$marker" ]; then
  rm -f "$report"
  skip "ShellX11 skipped: Xvfb could not start (exit status $status)"
fi
status_with_skips "$status" "$report"
