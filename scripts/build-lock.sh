# Sourced by scripts/build, scripts/test and .ci/run (not run by itself).
# hold_build_folder FOLDER: this script and every process it starts hold FOLDER until
# the last of them ends; when another build or test run holds it already, the script
# ends at once with a refusal, before it configures, builds or runs anything there.
# A script started by one that holds the folder (.ci/run runs scripts/test, which runs
# scripts/build) shares the hold. ZEMTA_BUILD_LOCK_FD names the descriptor that holds
# it, for a caller that starts a long-lived program which must not keep the folder.
hold_build_folder() {
    local folder=$1 lock fd
    mkdir -p "$folder"
    lock="$(cd "$folder" && pwd -P)/.zemta-in-use"
    case " ${ZEMTA_HELD_FOLDERS:-} " in *" $lock "*) return 0 ;; esac
    exec {fd}>>"$lock"
    if ! flock --nonblock "$fd"; then
        echo "$(script_from_root): $folder is in use by another build or test run; wait until it ends, or work in another clone" >&2
        exit 1
    fi
    export ZEMTA_HELD_FOLDERS="${ZEMTA_HELD_FOLDERS:-} $lock"
    ZEMTA_BUILD_LOCK_FD=$fd
}

# The running script by its path from the project root (".ci/run", "scripts/test"): its
# base name alone would make .ci/run read like scripts/run. Every such script lives one
# folder below the root; one started from its own folder ("bash run") is named by the
# folder it was started in.
script_from_root() {
    local where
    where=$(basename "$(dirname "$0")")
    [ "$where" = "." ] && where=$(basename "${OLDPWD:-.}")
    echo "$where/$(basename "$0")"
}
