#!/usr/bin/env bash
# `cpack -G DEB` builds the Debian package; it holds every file with dependencies found by
# dpkg-shlibdeps, and unpacked into a scratch root (dpkg -x) its programs run: splicor-cli
# gives its help and a plan, the window starts and finds its help document.
# Usage: package_check.sh CPACK BUILD_DIR LOG
set -euo pipefail
cpack="$1" build="$2" log="$3"
here=$(dirname "$0")
source "$here/desktop_files.sh"
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "missing $tool (package dpkg-dev)"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"  # the window runs as nobody when the tests run as root
trap 'rm -rf "$work"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name 'splicor_*.deb')
[ -n "$deb" ] || { echo "no package written"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libqt6widgets6 libqt6svg6 "libavformat[0-9]*"; do
  grep -q "\b$library\b" <<<"$depends" || { echo "$library is missing from Depends"; exit 1; }
done

dpkg -x "$deb" "$work/root"
check_file_list "$work/root/usr" "$(install_libdir "$build")"
check_metadata "$work/root/usr"
check_man_pages "$work/root/usr"
"$work/root/usr/bin/splicor-cli" --help >/dev/null
check_plan "$work/root/usr" "$log"
check_media_module "$work/root/usr"
check_plot_module "$work/root/usr" "$log"
"$here/window_help.sh" "$work/root/usr/bin/splicor" "$work/root/usr/share/doc/splicor/Splicor.html"
