# Sourced by the wrappers that run windowed tests under a virtual X server. CI sets
# ENGINE_REQUIRE_X_TESTS=1: there a windowed check that goes missing fails rather than skips, so
# none can go missing from a green CI unnoticed.

# Says why the tests cannot run; exit 77 (skipped), or 1 under ENGINE_REQUIRE_X_TESTS=1.
skip() {
  echo "$1"
  if [ "${ENGINE_REQUIRE_X_TESTS:-0}" = "1" ]; then
    echo "failed: ENGINE_REQUIRE_X_TESTS=1 does not allow this test to be skipped"
    exit 1
  fi
  exit 77
}

# The exit status of a run whose Google Test report is at $2 and whose status was $1: a test that
# skipped inside the server (xdotool or Xlib missing) is a windowed check gone missing as well,
# so under ENGINE_REQUIRE_X_TESTS=1 a passing run with a skipped test fails, naming it. The
# report is removed.
status_with_skips() {
  result="$1"
  if [ "$result" -eq 0 ] && [ "${ENGINE_REQUIRE_X_TESTS:-0}" = "1" ] && grep -q 'result="skipped"' "$2" 2>/dev/null; then
    echo "failed: ENGINE_REQUIRE_X_TESTS=1 does not allow these tests to be skipped:" >&2
    grep -o '<testcase name="[^"]*"[^>]*result="skipped"[^>]*classname="[^"]*"' "$2" |
      sed 's/<testcase name="\([^"]*\)".*classname="\([^"]*\)"/  \2.\1/' >&2
    result=1
  fi
  rm -f "$2"
  return "$result"
}
