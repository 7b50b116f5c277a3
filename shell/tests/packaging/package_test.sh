#!/usr/bin/env bash
# Builds the Debian package, unpacks it, checks its control fields, file list,
# desktop entry and metainfo, then starts the unpacked program under the
# test's X server and checks its window's WM class.
set -euo pipefail
build_dir=$1
app_id=$2
work=$(mktemp -d)
# Only the program is stopped: "kill 0" would end the whole process group,
# the CTest run that started this script included. It is stopped, and its
# end awaited, before its files go: a program still writing into its home
# folder makes removing that folder fail.
stop_program() {
  [ -n "${app_pid:-}" ] || return 0
  kill "$app_pid" 2>/dev/null || true
  # Until it has ended (a zombie, as nothing has reaped it yet) or 30 s
  # have passed; then it is killed if need be and reaped.
  local deadline=$((SECONDS + 30)) state
  while [ "$SECONDS" -lt "$deadline" ]; do
    state=$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null) || break
    [ "$state" = Z ] && break
    sleep 0.1
  done
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}
trap 'stop_program; rm -rf "$work"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(field Package)" = "velto-desktop" ] || fail "Package is $(field Package)"
[ "$(field Version)" = "1.0.9" ] || fail "Version is $(field Version)"
[ "$(field Description)" = "Velto desktop app shell" ] || fail "Description is $(field Description)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for needed in libwebkit2gtk-4.1 libgtk-3 libcurl4 libnotify4 fonts-noto-color-emoji fonts-noto-core; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for expected in \
  ./usr/bin/velto-desktop \
  "./usr/share/applications/$app_id.desktop" \
  "./usr/share/metainfo/$app_id.metainfo.xml" \
  "./usr/share/icons/hicolor/32x32/apps/$app_id.png" \
  "./usr/share/icons/hicolor/128x128/apps/$app_id.png" \
  "./usr/share/icons/hicolor/256x256/apps/$app_id.png"; do
  grep -qxF "$expected" <<<"$files" || fail "missing $expected"
done
# The program only reports updates: no update artefacts are packaged.
if grep -qE '\.(sig|tar\.gz|zip)$' <<<"$files"; then fail "update artefacts in the package"; fi

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null
file -b "$work/root/usr/share/icons/hicolor/256x256/apps/$app_id.png" | grep -q '256 x 256' || fail "256x256 icon size"

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/run" \
  "$work/root/usr/bin/velto-desktop" >"$work/app.log" 2>&1 &
app_pid=$!
# Waits until the window is shown, the program ends or a bound generous
# enough for a sanitizer build on a loaded two-core machine has passed.
window=""
deadline=$((SECONDS + 180))
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Velto$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; fail "the program ended before its window appeared"; }
  sleep 0.2
done
[ -n "$window" ] || { cat "$work/app.log"; fail "no window appeared"; }
wm_class=$(xprop -id "$window" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"$app_id\"" ] || fail "WM_CLASS is $wm_class"
echo "package checks passed"
