# Sourced by .ci/run, .ci/windows and .ci/web: the stages of a run and the one line that ends a
# failed run (the stage and the reason), Debian's packages installed when missing, and a release
# archive made with CPack and checked against its .sha256.
#
# A step that fails ends the run with "SCRIPT: FAILED in stage "STAGE" after N s: REASON" on stderr,
# after what failed and how to mend it. A script run by another one hands its reason up through the
# file $KV_CI_REASON_FILE, so that the outer run's last line says it too. KV_CI_EXTRA_PACKAGES (names
# separated by spaces) is installed with every install step, to see a failing install end a run.
set -Eeuo pipefail

ci_script=${0#./}
ci_stage=start
ci_reason=
ci_started=$SECONDS
ci_stage_started=$SECONDS
ci_times=()
ci_logs=$(mktemp -d "${TMPDIR:-/tmp}/kvsavetool-ci.XXXXXX")
if [[ -z ${KV_CI_REASON_FILE:-} ]]; then
  export KV_CI_REASON_FILE=$ci_logs/reason
  ci_outermost=1
else
  ci_outermost=0
fi

# stage NAME: the steps after it belong to NAME; the stage before it is timed.
stage() {
  ci_stage_done
  ci_stage=$1
  ci_stage_started=$SECONDS
  echo "== $1"
}
ci_stage_done() {
  if [[ $ci_stage != start ]]; then
    ci_times+=("$ci_stage $((SECONDS - ci_stage_started)) s")
    echo "-- $ci_stage took $((SECONDS - ci_stage_started)) s"
  fi
}

# fail REASON [MEND]: ends the run; REASON says what failed, MEND what to do about it.
fail() {
  ci_reason=$1
  echo "error: $1" >&2
  [[ -z ${2:-} ]] || echo "  to mend: $2" >&2
  exit 1
}

# step WHAT MEND COMMAND...: runs COMMAND with its output shown; ends the run when it fails, with the
# tests that failed or an error line in the reason. A CI script run this way that failed gives
# its own reason.
step() {
  local what=$1 mend=$2 status=0 log why
  shift 2
  log=$ci_logs/step.log
  : >"$KV_CI_REASON_FILE.inner"
  KV_CI_REASON_FILE=$KV_CI_REASON_FILE.inner "$@" 2>&1 | tee "$log" || status=$?
  ((status == 0)) && return 0
  if [[ -s $KV_CI_REASON_FILE.inner ]]; then
    fail "$what: $(cat "$KV_CI_REASON_FILE.inner")" "$mend"
  fi
  # The first three failed tests; awk reads to the end, so that no writer before it dies of a closed
  # pipe when many failed (pipefail would end the run there, without its reason).
  why=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{//!p}' "$log" | awk 'NR <= 3' |
    sed 's/^[[:space:]]*//' | paste -sd '|' - | sed 's/|/; /g')
  [[ -z $why ]] || why="failed tests: $why"
  # Else a script's own last FAILED or error line, else the first error line (a compiler's, CMake's).
  [[ -n $why ]] || why=$(grep -E '^[^ ]+( [a-z]+)?: (FAILED|error): ' "$log" | tail -n 1 || true)
  [[ -n $why ]] || why=$(grep -m 1 -E '(error|Error|FAILED)(:| at )' "$log" || true)
  rm -f "$log"
  fail "$what failed (exit status $status)${why:+: $why}" "$mend"
}

# quiet WHAT MEND COMMAND...: runs COMMAND with its output in a log, which is shown only when it fails.
quiet() {
  local what=$1 mend=$2 status=0 log
  shift 2
  log=$ci_logs/$(printf '%s' "$what" | tr -c 'A-Za-z0-9' '_' | cut -c1-60).log
  "$@" >"$log" 2>&1 || status=$?
  ((status == 0)) && return 0
  echo "-- $what failed (exit status $status); the end of its output ($log):" >&2
  tail -n 60 "$log" >&2
  local why
  why=$(grep -m 1 -E '^E: |[Ee]rror' "$log" || true)
  fail "$what failed (exit status $status)${why:+: $why}" "$mend"
}

ci_on_error() { ci_failed="'$1' (line $2 of $ci_script) exited with status $3"; }
ci_on_exit() {
  local status=$?
  if ((status == 0)); then
    ci_stage_done
    echo "-- $ci_script passed in $((SECONDS - ci_started)) s: ${ci_times[*]/%/;}"
  else
    [[ -n $ci_reason ]] || ci_reason=${ci_failed:-exit status $status}
    [[ $ci_outermost == 1 ]] || echo "stage \"$ci_stage\": $ci_reason" >"$KV_CI_REASON_FILE"
    echo "$ci_script: FAILED in stage \"$ci_stage\" after $((SECONDS - ci_started)) s: $ci_reason" >&2
  fi
  # The logs of a failed run stay for a look.
  if ((status == 0)) || ! compgen -G "$ci_logs/*.log" >/dev/null; then rm -rf "$ci_logs"; fi
  exit "$status"
}
ci_on_signal() {
  ci_reason="stopped by SIG$1"
  exit "$2"
}
trap 'ci_on_error "$BASH_COMMAND" "$LINENO" "$?"' ERR
trap ci_on_exit EXIT
trap 'ci_on_signal INT 130' INT
trap 'ci_on_signal TERM 143' TERM

# installed PACKAGE: whether Debian's PACKAGE is installed.
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>&1) == 'install ok installed' ]]; }

# install_missing PACKAGE...: installs those of the packages (and of $KV_CI_EXTRA_PACKAGES) that are
# missing, with apt-get, as root.
ci_updated=0
install_missing() {
  local missing=() package
  # shellcheck disable=SC2086 # the extra names are split on purpose
  for package in "$@" ${KV_CI_EXTRA_PACKAGES:-}; do installed "$package" || missing+=("$package"); done
  ((${#missing[@]})) || return 0
  echo "-- installing ${missing[*]}"
  ((EUID == 0)) || fail "Debian's packages ${missing[*]} are missing, and only root installs them" \
    "run as root: apt-get install ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  ((ci_updated)) || quiet "apt-get update" "check the network and the entries in /etc/apt/sources.list.d/" \
    apt-get update
  ci_updated=1
  quiet "installing ${missing[*]}" \
    "a name apt-get does not know is misspelt or of another Debian release; else check the network and run: apt-get install ${missing[*]}" \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# archive BUILD_DIR NAME_GLOB: makes BUILD_DIR's release archive with CPack, lists what it holds and
# checks it against the .sha256 file beside it; prints the archive's path last.
archive() {
  local dir=$1 glob=$2 file
  quiet "cpack in $dir" "run (cd $dir && cpack) to see the whole output" bash -c "cd '$dir' && cpack"
  file=$(compgen -G "$dir/$glob" | head -n 1) || fail "cpack wrote no $dir/$glob" "see the CPack setup in CMakeLists.txt"
  echo "-- $file holds:"
  cmake -E tar tvf "$file"
  [[ -f $file.sha256 ]] || fail "no $file.sha256 beside the archive" "set CPACK_PACKAGE_CHECKSUM to SHA256"
  (cd "$dir" && sha256sum -c "$(basename "$file").sha256") || fail "$file does not match its .sha256"
  ci_archive=$file
}
