# Sourced by the CLI test scripts, which CTest runs as: bash NAME.sh CLI CORPUS.
# Gives the tool under test, the corpus folder, a scratch folder removed on
# exit, and fail.
set -u
CLI="$1"
CORPUS="${2:-}"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
