# Sourced by the scripts that run in CI: `stage NAME COMMAND [ARGS...]` runs one step, with its
# name and how long it took on standard error, so that a slow run shows where its time went.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== stage $name: started $(date -u +%H:%M:%S)" >&2
  "$@" || status=$?
  if ((status == 0)); then
    echo "== stage $name: passed in $((SECONDS - start)) s" >&2
  else
    echo "== stage $name: FAILED (exit $status) after $((SECONDS - start)) s" >&2
  fi
  return "$status"
}
