#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs: the three commands in
# bin/ (the two command-line tools answer --help), a desktop entry that desktop-file-validate accepts
# and whose Exec and Icon name installed files, the icon in the hicolor theme, a man page per command
# that man formats without warnings. With "deb": builds the Debian package with CPack and checks its
# files and the dependencies dpkg-shlibdeps found.
# Usage: check_install.sh BUILD_DIR [deb]
set -euo pipefail
build=$1
mode=${2:-tree}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A settings store of its own: a language chosen in the user's Options would change the tools' help.
export XDG_CONFIG_HOME="$work/config"
fail() { echo "FAIL: $*" >&2; exit 1; }

commands=(sarvik zel-sim sarvik-fw sarvik-trace)
files=(
  share/applications/sarvik.desktop
  share/icons/hicolor/scalable/apps/sarvik.svg
  share/icons/hicolor/16x16/apps/sarvik.svg
  share/icons/hicolor/24x24/apps/sarvik.svg
  share/icons/hicolor/32x32/apps/sarvik.svg
)
for c in "${commands[@]}"; do files+=("bin/$c" "share/man/man1/$c.1"); done

if [ "$mode" = deb ]; then
  (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
  debs=("$work"/out/sarvik_*.deb)
  [ -f "${debs[0]}" ] || fail "no sarvik_*.deb in $(ls "$work/out")"
  deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = sarvik ] || fail "package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # What the binaries link (found by dpkg-shlibdeps) and what Qt loads at run time (named by hand).
  for p in libqt6widgets6 libqt6gui6 libqt6core6 libarchive13 libxml2 libssl3 qt6-qpa-plugins libqt6svg6; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
  done
  dpkg-deb -x "$deb" "$work/root"
  prefix="$work/root/usr"
  for f in "${files[@]}"; do [ -e "$prefix/$f" ] || fail "package lacks /usr/$f"; done
  # The dissector where the system's Wireshark looks for Lua plugins.
  plugins=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p' || true)
  if [ -n "$plugins" ]; then
    [ -f "$work/root$plugins/sarvik.lua" ] || fail "package lacks $plugins/sarvik.lua"
  fi
  # Installed binaries need no run path: everything they link is a system library.
  if readelf -d "$prefix/bin/sarvik" | grep -Eq 'R(UN)?PATH'; then fail "sarvik carries a run path"; fi
  echo "OK: $(basename "$deb")"
  exit 0
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install"; }
for f in "${files[@]}"; do [ -e "$prefix/$f" ] || fail "missing $f"; done
for c in "${commands[@]}"; do [ -x "$prefix/bin/$c" ] || fail "bin/$c is not executable"; done

desktop="$prefix/share/applications/sarvik.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate complains: $out"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed command"
[ -e "$prefix/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name is not in the theme"
grep -q '^<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon_name.svg" || fail "the icon is no SVG"

# The command-line tools run where no desktop is: neither links Qt's GUI or widget libraries.
for c in zel-sim sarvik-fw sarvik-trace; do
  if readelf -d "$prefix/bin/$c" | grep -Eq 'NEEDED.*libQt6(Gui|Widgets)'; then fail "$c links Qt Gui or Widgets"; fi
done
for c in zel-sim sarvik-fw sarvik-trace; do
  "$prefix/bin/$c" --help >"$work/help" 2>&1 || fail "$c --help failed"
  grep -q "Usage: $c" "$work/help" || fail "$c --help prints no usage"
done
for c in "${commands[@]}"; do
  page="$prefix/share/man/man1/$c.1"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page") || fail "man $c"
  [ -z "$warnings" ] || fail "man $c: $warnings"
  grep -q "$c" "$work/page" || fail "the page of $c does not name it"
done
# Each page keeps up with its command: every sub-command and every long option that --help lists is on
# its page (read from the page's source, where no line break can split a name).
on_page() { sed 's/\\-/-/g; s/\\f[BIRP]//g' "$prefix/share/man/man1/$1.1" | tr -s ' \n' ' '; }
check_options() { # COMMAND PAGE-TEXT HELP-TEXT
  local option
  for option in $(grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' <<<"$3" | grep -oE -- '--[a-z0-9-]+'); do
    grep -qF -- "$option" <<<"$2" || fail "the page of $1 lacks $option"
  done
}
check_options zel-sim "$(on_page zel-sim)" "$("$prefix/bin/zel-sim" --help 2>&1)"
fw_page=$(on_page sarvik-fw)
for sub in $(sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$("$prefix/bin/sarvik-fw" --help 2>&1)"); do
  grep -qF "sarvik-fw $sub" <<<"$fw_page" || fail "the page of sarvik-fw lacks the sub-command $sub"
  check_options "sarvik-fw $sub" "$fw_page" "$("$prefix/bin/sarvik-fw" "$sub" --help 2>&1)"
done
# The dissector is installed, and tshark (when there is one) loads it from a user's plugin folder, as
# the README tells a user to copy it.
dissector=$(find "$prefix" -path '*/wireshark/plugins/sarvik.lua' | head -n 1)
[ -n "$dissector" ] || fail "the Wireshark dissector is not installed"
if command -v tshark >/dev/null; then
  mkdir -p "$work/home/.local/lib/wireshark/plugins"
  cp "$dissector" "$work/home/.local/lib/wireshark/plugins/"
  HOME="$work/home" tshark -G protocols 2>"$work/tshark.err" | grep -q $'\tsarvik$' ||
    fail "tshark does not load the dissector: $(cat "$work/tshark.err")"
fi
# The page's filter examples name fields the dissector has.
for field in $(grep -oE 'Y sarvik\.[a-z0-9_.]+' "$prefix/share/man/man1/sarvik-trace.1" | sed 's/^Y //'); do
  grep -qF "\"$field\"" "$dissector" || fail "the page of sarvik-trace filters on $field, which the dissector lacks"
done
# One version: every program prints "NAME VERSION" with the same VERSION.
version=$("$prefix/bin/sarvik-fw" --version) || fail "sarvik-fw --version failed"
for c in "${commands[@]}"; do
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$c" --version 2>/dev/null)" = "$c ${version#sarvik-fw }" ] ||
    fail "$c --version is not '$c ${version#sarvik-fw }'"
done
trace_page=$(on_page sarvik-trace)
for sub in $(sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$("$prefix/bin/sarvik-trace" --help 2>&1)"); do
  grep -qF "sarvik-trace $sub" <<<"$trace_page" || fail "the page of sarvik-trace lacks the sub-command $sub"
  check_options "sarvik-trace $sub" "$trace_page" "$("$prefix/bin/sarvik-trace" "$sub" --help 2>&1)"
done
echo "OK: installed into a temporary prefix"
