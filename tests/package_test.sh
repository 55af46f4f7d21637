#!/usr/bin/env bash
# package_test.sh BUILD_FOLDER SCRATCH_FOLDER VERSION
# Makes the Debian package from an existing build tree (no second build),
# unpacks it into a scratch root and runs the programs from there.
set -euo pipefail
build=$1 scratch=$2 version=$3

if ! command -v dpkg-deb >/dev/null; then
    echo "skipped: dpkg-deb is missing (scripts/install-deps installs dpkg-dev)"
    exit 77
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root" "$scratch/work" "$scratch/home"
# gzip instead of xz: the test's package is thrown away, so speed counts.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "FAILED: cpack"; exit 1; }
packages=("$scratch"/out/*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "FAILED: not one package: ${packages[*]}"; exit 1; }
package=${packages[0]}
echo "package: $(basename "$package")"
dpkg-deb -x "$package" "$scratch/root"
root=$scratch/root
bin=$root/opt/zam-kosarix-tool/bin

for file in opt/zam-kosarix-tool/bin/demoXml/KOSARIXTRANZAZONGENERALAS_output.xml \
    usr/share/applications/zam-kosarix-tool.desktop \
    usr/share/metainfo/zam-kosarix-tool.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/zam-kosarix-tool.svg \
    usr/share/icons/hicolor/48x48/apps/zam-kosarix-tool.png \
    usr/share/icons/hicolor/256x256/apps/zam-kosarix-tool.png \
    usr/share/man/man1/zkt.1.gz usr/share/man/man1/zkt-sandbox.1.gz \
    usr/share/man/man1/ZAMKosarixTool.1.gz \
    usr/lib/systemd/user/zkt-sandbox.service \
    usr/share/doc/zam-kosarix-tool/copyright usr/share/doc/zam-kosarix-tool/changelog.gz; do
    [ -s "$root/$file" ] || fail "missing $file"
done
[ -z "$(find "$root" -iname '*.ini')" ] || fail "the package holds an INI: $(find "$root" -iname '*.ini')"
grep -q '^Depends:.*libqt6widgets6' <(dpkg-deb -f "$package") ||
    fail "Depends does not name the Qt library: $(dpkg-deb -f "$package" Depends)"
grep -q '^Depends:.*libnss3' <(dpkg-deb -f "$package") ||
    fail "Depends does not name NSS, which signing loads: $(dpkg-deb -f "$package" Depends)"
grep -q '^Depends:.*libcurl4' <(dpkg-deb -f "$package") ||
    fail "Depends does not name libcurl, which the window loads: $(dpkg-deb -f "$package" Depends)"

# Every program answers --version, the window before it needs a display.
for program in ZAMKosarixTool zkt zkt-sandbox; do
    [ -x "$bin/$program" ] || { fail "$program is not in /opt/zam-kosarix-tool/bin"; continue; }
    link=$(readlink "$root/usr/bin/$program" || true)
    [ "$link" = "/opt/zam-kosarix-tool/bin/$program" ] || fail "/usr/bin/$program -> '$link'"
    line=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$program" --version) || fail "$program --version"
    pattern="^$program $version \((commit [0-9a-f]{12}( with local changes)?|not built from a git checkout)\)$"
    [[ $line =~ $pattern ]] || fail "$program --version says '$line'"
done
echo "version: $("$bin/zkt" --version)"

# The installed zkt finds its demo answers beside itself; no INI is needed.
cd "$scratch/work"
export HOME=$scratch/home ZKT_CERT_DB=$scratch/no-database
unset XDG_CONFIG_HOME
answer=$("$bin/zkt" send id-gen --demo --no-history) || fail "zkt send id-gen --demo: $answer"
grep -q '^message: ' <<<"$answer" || fail "zkt send id-gen --demo printed: $answer"

# No INI beside the installed zkt: the user's one is read, and without it the
# message names every place looked at, in order.
if message=$("$bin/zkt" ping mw 2>&1); then fail "zkt ping mw without an INI"; fi
expected="No INI file at \"$bin/ZAMKosarixTool.ini\", \"$HOME/.config/zam-kosarix-tool/ZAMKosarixTool.ini\" or \"/etc/zam-kosarix-tool/ZAMKosarixTool.ini\""
[[ $message == *"$expected"* ]] || fail "zkt ping mw without an INI said: $message"
mkdir -p "$scratch/config/zam-kosarix-tool"
printf '[ZAMServer]\nServerAddress=http://127.0.0.1:1\nServerContext=/mw\n' \
    >"$scratch/config/zam-kosarix-tool/ZAMKosarixTool.ini"
if message=$(XDG_CONFIG_HOME=$scratch/config "$bin/zkt" ping mw 2>&1); then
    fail "zkt ping mw to port 1 succeeded"
fi
[[ $message == *"Ping sikertelen."* && $message != *"No INI file"* ]] ||
    fail "zkt ping mw with the user's INI said: $message"

desktop-file-validate "$root/usr/share/applications/zam-kosarix-tool.desktop" ||
    fail "desktop-file-validate"
# appstreamcli's warnings (an id that is not a reversed domain) do not count.
if command -v appstreamcli >/dev/null; then
    appstream=$(appstreamcli validate --no-net \
        "$root/usr/share/metainfo/zam-kosarix-tool.metainfo.xml" 2>&1) || true
    if grep -q '^E:' <<<"$appstream"; then fail "appstreamcli: $appstream"; fi
else
    fail "appstreamcli is missing (scripts/install-deps installs appstream)"
fi
zcat "$root/usr/share/man/man1/zkt.1.gz" | grep -q 'XDG_CONFIG_HOME' ||
    fail "zkt(1) does not tell where the INI is looked for"
# The documents: the README, the scenario examples and a faults file with every action.
# (grep -q reads from a file: ending early, it would make zcat fail under pipefail.)
doc=$root/usr/share/doc/zam-kosarix-tool
zcat "$doc/README.md.gz" >"$scratch/README.md" || fail "no README.md.gz"
grep -q "^### Using the sandbox from your shop's tests" "$scratch/README.md" ||
    fail "the package's README is not the project's"
[ -n "$(ls "$doc"/examples/scenarios/*.yaml 2>/dev/null)" ] || fail "no examples/scenarios/*.yaml"
for action in delay_ms http_status fault reset empty malformed message times; do
    grep -q "$action:" "$doc/examples/faults.yaml" 2>/dev/null ||
        fail "examples/faults.yaml has no $action"
done
# The man pages list every option and the file formats, accented letters right.
zcat "$root/usr/share/man/man1/zkt.1.gz" | sed 's/\\-/-/g' >"$scratch/zkt.1"
zcat "$root/usr/share/man/man1/zkt-sandbox.1.gz" | sed 's/\\-/-/g' >"$scratch/zkt-sandbox.1"
zcat "$root"/usr/share/man/man1/*.gz >"$scratch/pages"
grep -q -- '--timeout' "$scratch/zkt.1" || fail "zkt(1) does not name --timeout"
grep -q 'SCENARIO FILES' "$scratch/zkt.1" || fail "zkt(1) does not describe scenario files"
grep -q 'Elküld' "$scratch/zkt.1" || fail "zkt(1) lost the accents of Elküld"
for action in http_status fault reset empty malformed message times; do
    grep -q "$action" "$scratch/zkt-sandbox.1" ||
        fail "zkt-sandbox(1) does not name the faults action $action"
done
grep -q 'XDG_STATE_HOME' "$scratch/zkt-sandbox.1" ||
    fail "zkt-sandbox(1) does not tell where the database is"
if grep -q '[A-Za-z]??[A-Za-z]' "$scratch/pages"; then
    fail "a man page has ? for an accented letter: $(grep -m1 '[A-Za-z]??[A-Za-z]' "$scratch/pages")"
fi

# The pages are made from --help in the build folder, which must not show.
if zcat "$root"/usr/share/man/man1/*.gz | sed 's/\\-/-/g' | grep -qF "$(cd "$build" && pwd)"; then
    fail "a man page names the build folder"
fi

# The scratch root stays for a look when something failed.
[ $failures -eq 0 ] || exit 1
rm -rf "$scratch"
echo "package installs and runs"
