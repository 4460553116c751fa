# Sourced by the tests of this folder: the arguments every test gets, a
# scratch folder that is removed at the end (its work/ for the test's
# files), and expect(), which runs one
# case and notes whether its exit status and standard output are as
# expected.
#   expect NAME STATUS EXPECTED-OUTPUT COMMAND...
set -uo pipefail
bin=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-contrib-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
work=$scratch/work
mkdir "$work"
passed=0
failed=0

expect() {
  local name=$1 status=$2 expected=$3 output actual
  shift 3
  output=$("$@" 2>"$scratch/stderr")
  actual=$?
  if [ "$actual" = "$status" ] && [ "$output" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s: exit %s (expected %s)\n--- output:\n%s\n--- expected:\n%s\n--- standard error:\n%s\n' \
      "$name" "$actual" "$status" "$output" "$expected" "$(cat "$scratch/stderr")"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
