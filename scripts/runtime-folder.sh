# Sourced by scripts/test and .ci/run (not run by itself).
# use_runtime_folder FOLDER: Qt keeps its runtime files in XDG_RUNTIME_DIR, which a login
# session provides and CI or a plain shell lacks; without it Qt makes a folder in the
# temporary folder and leaves it there. When it is unset, the window tests get a folder of
# their own in the build folder FOLDER (made private to the user, as Qt wants it).
use_runtime_folder() {
    local folder=$1
    [ -n "${XDG_RUNTIME_DIR:-}" ] && return 0
    mkdir -p "$folder/qt-runtime"
    chmod 0700 "$folder/qt-runtime"
    XDG_RUNTIME_DIR="$(cd "$folder/qt-runtime" && pwd -P)"
    export XDG_RUNTIME_DIR
}
