# Sourced by scripts/test (not run by itself).
# use_runtime_folder FOLDER: Qt keeps its runtime files in XDG_RUNTIME_DIR, which a login
# session provides in /run/user and CI or a plain shell lacks (Qt then makes a folder in
# the temporary folder and leaves it there). The suite may write nothing outside its own
# folders, so its window tests always get a folder of their own in the build folder
# FOLDER (made private to the user, as Qt wants it).
use_runtime_folder() {
    local folder=$1
    mkdir -p "$folder/qt-runtime"
    chmod 0700 "$folder/qt-runtime"
    XDG_RUNTIME_DIR="$(cd "$folder/qt-runtime" && pwd -P)"
    export XDG_RUNTIME_DIR
}
