#!/usr/bin/env bash
# Builds the Windows release of the commit checked out here twice, unsigned, each time with
# scripts/package-windows.sh in a fresh clone at a folder of its own, and compares the two
# byte for byte: HalvoraVPN.exe, every DLL staged beside it, the installer and SHA256SUMS. Prints
# each file that differs, where, and in which section; exits 1 then, 0 when all are the same.
#
# It needs this machine's cached Qt for Windows (scripts/build-qt-windows.sh); without it, it
# says so in one line and exits 0, skipped. Both builds share that cache, so this shows that the
# build is free of paths and times, not that another machine's Qt gives the same DLLs
# (docs/windows.md says what does). Uncommitted changes are not built: the clones hold the commit.
#
# Cost: two runs of scripts/package-windows.sh with the cache in place, one after the other (each
# a cross build of the client and an LZMA installer of some 30 MB of DLLs): on two cores about 3
# to 5 minutes each, estimated from the native build's compile times. CI does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if ! qt=$(scripts/build-qt-windows.sh --check); then
    echo "skipped: no cached Qt for Windows on this machine (scripts/build-qt-windows.sh makes it)"
    exit 0
fi
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "== uncommitted changes here are not compared: it builds $commit"
fi
version=$(sed -n 's/^project(halvora-vpn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=HalvoraVPN-Setup-$version.exe

work=$(mktemp -d "${TMPDIR:-/tmp}/halvora-repro.XXXXXX")
keep=0
cleanup() {
    if [ "$keep" = 1 ]; then
        echo "The two builds are kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Folders of different names and depths: a path that leaks into a file shows as a difference.
dirs=("$work/one/halvora-vpn" "$work/second/build/of/src")
for dir in "${dirs[@]}"; do
    echo "== building $commit in $dir against $qt"
    git clone --quiet --no-hardlinks "$repo" "$dir"
    git -C "$dir" checkout --quiet --detach "$commit"
    start=$SECONDS
    if ! (cd "$dir" && env -u HALVORA_SIGN_PFX -u HALVORA_SIGN_PASSWORD_FILE \
        -u HALVORA_SIGN_TIMESTAMP_URL -u SOURCE_DATE_EPOCH -u WIN_BUILD_DIR -u BUILD_TESTS \
        scripts/package-windows.sh >"$dir.log" 2>&1); then
        keep=1
        tail -n 30 "$dir.log" >&2
        echo "FAILED: the build in $dir failed (log: $dir.log)" >&2
        exit 1
    fi
    echo "   built in $((SECONDS - start)) s"
done

# The files to compare, by their names relative to each checkout.
files=("dist/$setup" dist/SHA256SUMS)
while IFS= read -r f; do
    files+=("build-win/stage/${f#./}")
done < <(cd "${dirs[0]}/build-win/stage" && find . -type f | LC_ALL=C sort)

# sections_of FILE: where in the PE file FILE the byte offsets on stdin lie: its sections' names,
# "headers" before the first, "after the sections" past them (an installer's data, a signature).
sections_of() {
    local table
    table=$(x86_64-w64-mingw32-objdump -h "$1" 2>/dev/null) || return 0
    awk '
        function hex(s,    i, v) {
            v = 0
            for (i = 1; i <= length(s); i++)
                v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        NR == FNR {
            if ($1 ~ /^[0-9]+$/ && NF >= 7 && hex($6) > 0) {
                n++; name[n] = $2; off[n] = hex($6); end[n] = off[n] + hex($3)
                if (first == "" || off[n] < first) first = off[n]
            }
            next
        }
        {
            where = ($1 < first) ? "headers" : "after the sections"
            for (i = 1; i <= n; i++) if ($1 >= off[i] && $1 < end[i]) where = name[i]
            if (!(where in seen)) { seen[where] = 1; list = list (list == "" ? "" : ", ") where }
        }
        END { if (list != "") print "in " list }' <(echo "$table") -
}

same=0
differ=0
for f in "${files[@]}"; do
    a=${dirs[0]}/$f
    b=${dirs[1]}/$f
    if [ ! -f "$b" ]; then
        echo "DIFFERS  $f: only in the first build"
        differ=$((differ + 1))
    elif cmp -s "$a" "$b"; then
        same=$((same + 1))
    else
        differ=$((differ + 1))
        cmp -l "$a" "$b" 2>/dev/null | awk '{ print $1 - 1 }' >"$work/offsets" || true
        echo "DIFFERS  $f: $(stat -c %s "$a") and $(stat -c %s "$b") bytes long," \
            "$(wc -l <"$work/offsets") bytes differ from offset $(head -n 1 "$work/offsets")" \
            "$(sections_of "$a" <"$work/offsets")"
    fi
done
while IFS= read -r f; do
    if [ ! -f "${dirs[0]}/build-win/stage/${f#./}" ]; then
        echo "DIFFERS  build-win/stage/${f#./}: only in the second build"
        differ=$((differ + 1))
    fi
done < <(cd "${dirs[1]}/build-win/stage" && find . -type f)

if [ "$differ" -ne 0 ]; then
    keep=1
    echo "NOT REPRODUCIBLE: $differ file(s) differ, $same are the same" >&2
    exit 1
fi
echo "REPRODUCIBLE: all $same files are the same bytes in both builds ($setup:" \
    "$(cut -d' ' -f1 "${dirs[0]}/dist/SHA256SUMS"))"
