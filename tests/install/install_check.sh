#!/usr/bin/env bash
# `cmake --install` into a scratch prefix installs every file and only those; the desktop
# entry, AppStream metadata and man pages are valid; the installed programs run and the
# installed window finds its help document.
# Usage: install_check.sh CMAKE BUILD_DIR LOG
set -euo pipefail
cmake="$1" build="$2" log="$3"
here=$(dirname "$0")
source "$here/desktop_files.sh"
for tool in desktop-file-validate appstreamcli groff man identify; do
  command -v "$tool" >/dev/null ||
    { echo "missing $tool (packages desktop-file-utils, appstream, groff-base, man-db, imagemagick)"; exit 1; }
done

root=$(mktemp -d)
chmod 755 "$root"  # the window runs as nobody when the tests run as root
trap 'rm -rf "$root"' EXIT
prefix="$root/usr"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
check_file_list "$prefix" "$(install_libdir "$build")"
check_icons "$prefix"
check_metadata "$prefix"
check_man_pages "$prefix"
check_options_described "$prefix"
check_file_completion "$prefix"
check_plan "$prefix" "$log"
check_media_module "$prefix"
check_plot_module "$prefix" "$log"
"$here/window_help.sh" "$prefix/bin/splicor" "$prefix/share/doc/splicor/Splicor.html"
