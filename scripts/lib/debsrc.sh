# shellcheck shell=bash
# Libraries that Debian has no MinGW build of, cross-built from Debian's own
# source package with the project's toolchain file, static, once per machine.
# Source this file; it defines functions only.
#
#   debsrc_build NAME [--native] [--also-static LIB:FILE.c[:FILE.h]]... [CMAKE_OPTION...]
#       Fetches the source package NAME with apt-get source (apt checks the
#       archive's signature on the index and every file's hash against it),
#       configures it with cmake/mingw-i686.cmake, Ninja, Release and the
#       given options, installs it into a cache folder named by the package's
#       version and a hash of the options and the toolchain file, and points
#       <repo>/.deps/NAME at that folder. A second call with the same inputs
#       finds the folder and does nothing else. Prints the prefix on stdout.
#       --also-static compiles a source file of the tree that the package's
#       own build leaves out of its libraries (with the package's compiler,
#       its source and build folders on the include path) into lib/libLIB.a,
#       and installs its header into include. --native builds for this
#       machine with its own compiler instead (no toolchain file), into a
#       cache folder of its own that <repo>/.deps/NAME-native points at.
#   debsrc_source NAME
#       Fetches and unpacks the source package NAME as debsrc_build does and
#       points <repo>/.deps/NAME at a cache folder holding the tree in src/
#       (the package's own patches applied), for a library whose own build
#       system is not CMake: the project's CMake compiles its sources. Prints
#       the folder on stdout.
#   debsrc_apt ARGS...
#       Runs apt-get ARGS with the project's own source list (below).
#
# The source list is made at run time from the machine's own apt sources: a
# deb-src line for every deb entry of the machine's release (its codename and
# codename-*), with the same address, components and keyring. It and the
# index lists live in the cache; the machine's apt configuration, lists and
# caches are never written.
#
# VAT_DEPS_CACHE picks the cache (default /var/cache/veladdtext-deps as root,
# else ~/.cache/veladdtext-deps). CMake finds a package through
# cmake/debsrc.cmake: vat_debsrc_package(NAME) puts .deps/NAME on its paths.

DEBSRC_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

debsrc_msg() { printf 'setup: %s\n' "$*" >&2; }

debsrc_cache() {
    if [[ -n ${VAT_DEPS_CACHE:-} ]]; then
        printf '%s\n' "$VAT_DEPS_CACHE"
    elif [[ $(id -u) == 0 ]]; then
        printf '%s\n' /var/cache/veladdtext-deps
    else
        printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/veladdtext-deps"
    fi
}

# Prints one-line deb-src entries for the machine's release, derived from its
# deb entries in sources.list and sources.list.d (one-line and deb822 forms).
debsrc_derive_sources() {
    local codename
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    if [[ -z $codename ]]; then
        debsrc_msg "cannot tell this system's release (no VERSION_CODENAME in /etc/os-release)"
        return 1
    fi
    local files=() f
    [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && files+=("$f")
    done
    ((${#files[@]})) || { debsrc_msg "no apt sources on this machine"; return 1; }
    python3 - "$codename" "${files[@]}" <<'EOF'
import re, sys
codename, files = sys.argv[1], sys.argv[2:]
def ours(suite):
    return suite == codename or suite.startswith(codename + "-")
out = []
def emit(uris, suites, comps, signed):
    opt = f" [signed-by={signed}]" if signed else ""
    for u in uris:
        for s in suites:
            if ours(s) and comps:
                line = f"deb-src{opt} {u} {s} {' '.join(comps)}"
                if line not in out:
                    out.append(line)
for path in files:
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields, key = {}, None
            for raw in stanza.splitlines():
                if raw.startswith("#") or not raw.strip():
                    continue
                if raw[0] in " \t" and key:
                    fields[key] += " " + raw.strip()
                    continue
                key, _, value = raw.partition(":")
                key = key.strip().lower()
                fields[key] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            if fields.get("enabled", "yes").lower() == "no":
                continue
            emit(fields.get("uris", "").split(), fields.get("suites", "").split(),
                 fields.get("components", "").split(), fields.get("signed-by", ""))
    else:
        for raw in text.splitlines():
            line = raw.split("#", 1)[0].strip()
            m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
            if not m:
                continue
            signed = ""
            if m.group(1):
                s = re.search(r"signed-by=(\S+?)\s*[\]\s]", m.group(1) + " ")
                signed = s.group(1) if s else ""
            emit([m.group(2)], [m.group(3)], m.group(4).split(), signed)
if not out:
    sys.exit("no deb entry of this release in the machine's apt sources")
print("\n".join(out))
EOF
}

_debsrc_apt_opts() {
    local apt=$1
    printf '%s\n' \
        -o "Dir::Etc::SourceList=$apt/sources.list" \
        -o "Dir::Etc::SourceParts=$apt/sources.list.d" \
        -o "Dir::State::Lists=$apt/lists" \
        -o "Dir::Cache=$apt/cache" \
        -o "Dir::Cache::archives=$apt/cache/archives" \
        -o "APT::Get::List-Cleanup=1"
}

debsrc_apt() {
    local apt
    apt=$(debsrc_cache)/apt
    local opts
    mapfile -t opts < <(_debsrc_apt_opts "$apt")
    apt-get "${opts[@]}" "$@"
}

# Writes the project's source list; runs apt-get update on it when the list
# changed or its indexes are missing. Holds the cache's apt lock meanwhile.
_debsrc_prepare_apt() {
    local apt=$1 fresh
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    fresh=$(debsrc_derive_sources) || return 1
    if [[ ! -f $apt/sources.list ]] || [[ $(<"$apt/sources.list") != "$fresh" ]] ||
        ! compgen -G "$apt/lists/*_Sources*" >/dev/null; then
        printf '%s\n' "$fresh" >"$apt/sources.list"
        debsrc_msg "reading the source indexes of: $(cut -d' ' -f2- <"$apt/sources.list" | sed 's/^\[[^]]*\] //' | paste -sd';')"
        debsrc_apt -q update >&2 || { debsrc_msg "apt-get update of the source indexes failed"; return 1; }
    fi
}

# The source package's version in this release's archive, from its .dsc
# name. Runs with the cache's apt lock held.
_debsrc_version_of() {
    local name=$1 uris dsc version
    uris=$(debsrc_apt -q --print-uris source "$name" 2>/dev/null) || uris=
    dsc=$(grep -oE "'[^']*\\.dsc'" <<<"$uris" | head -1 | tr -d "'")
    if [[ -z $dsc ]]; then
        # The indexes may be older than the archive: read them again once.
        rm -f "$(debsrc_cache)/apt/sources.list"
        _debsrc_prepare_apt "$(debsrc_cache)/apt" || return 1
        uris=$(debsrc_apt -q --print-uris source "$name" 2>/dev/null) || uris=
        dsc=$(grep -oE "'[^']*\\.dsc'" <<<"$uris" | head -1 | tr -d "'")
    fi
    [[ -n $dsc ]] || { debsrc_msg "no source package $name in this release's archive"; return 1; }
    version=${dsc##*/}
    version=${version%.dsc}
    version=${version#*_}
    # The name comes from a URI: "+" arrives as %2b.
    printf '%b\n' "${version//%/\\x}"
}

debsrc_build() {
    local name=$1
    shift
    local extras=() opts=() native=
    while (($#)); do
        if [[ $1 == --native ]]; then
            native=1
            shift
        elif [[ $1 == --also-static ]]; then
            extras+=("$2")
            shift 2
        else
            opts+=("$1")
            shift
        fi
    done
    local cache toolchain key link target=$name toolchain_opts=()
    cache=$(debsrc_cache)
    toolchain=$DEBSRC_REPO/cmake/mingw-i686.cmake
    if [[ -n $native ]]; then
        target=$name-native
        key=$({ printf '%s\n' native "${opts[@]}"; ((${#extras[@]})) && printf 'also-static %s\n' "${extras[@]}"; cc --version 2>/dev/null | head -1; } | sha256sum | cut -c1-12)
    else
        toolchain_opts=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
        key=$({ printf '%s\n' "${opts[@]}"; ((${#extras[@]})) && printf 'also-static %s\n' "${extras[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-12)
    fi
    link=$DEBSRC_REPO/.deps/$target
    mkdir -p "$cache" "$DEBSRC_REPO/.deps"

    # The quick path: this work tree already points at a finished build made
    # with these inputs.
    if [[ -f $link/.debsrc-done && $(<"$link/.debsrc-done") == "$key" ]]; then
        readlink -f "$link"
        return 0
    fi

    (
        # One builder per machine at a time; a second one waits, then finds
        # the first one's result.
        exec 9>"$cache/.lock"
        flock 9
        _debsrc_prepare_apt "$cache/apt" || exit 1
        local version
        version=$(_debsrc_version_of "$name") || exit 1
        local prefix=$cache/$target/$version-$key
        if [[ ! -f $prefix/.debsrc-done ]]; then
            if [[ -n $native ]]; then
                debsrc_msg "building Debian's $name $version natively (static)"
            else
                debsrc_msg "cross-building Debian's $name $version (static, with cmake/mingw-i686.cmake)"
            fi
            local work=$cache/$target/.work-$version-$key
            rm -rf "$work" "$prefix"
            mkdir -p "$work/src"
            # apt-get source checks each file against the signed index and
            # dpkg-source then unpacks and patches the tree.
            (cd "$work/src" && debsrc_apt -q source "$name" >"$work/source.log" 2>&1) || {
                debsrc_msg "apt-get source $name failed:"
                cat "$work/source.log" >&2
                exit 1
            }
            local tree
            tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -1)
            [[ -n $tree && -f $tree/CMakeLists.txt ]] || { debsrc_msg "$name: no CMake source tree"; exit 1; }
            if ! cmake -S "$tree" -B "$work/build" -G Ninja \
                ${toolchain_opts[@]+"${toolchain_opts[@]}"} -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_INSTALL_PREFIX="$prefix" "${opts[@]}" >"$work/configure.log" 2>&1; then
                debsrc_msg "$name: configure failed:"; tail -40 "$work/configure.log" >&2; exit 1
            fi
            if ! cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 ||
                ! cmake --install "$work/build" >"$work/install.log" 2>&1; then
                debsrc_msg "$name: build failed:"; tail -40 "$work/build.log" "$work/install.log" >&2; exit 1
            fi
            local extra lib file header cc ar
            for extra in ${extras[@]+"${extras[@]}"}; do
                IFS=: read -r lib file header <<<"$extra"
                # The compiler and archiver CMake found through the toolchain file.
                cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$work"/build/CMakeFiles/*/CMakeCCompiler.cmake | head -1)
                ar=$(sed -n 's/^set(CMAKE_AR "\(.*\)")$/\1/p' "$work"/build/CMakeFiles/*/CMakeCCompiler.cmake | head -1)
                if ! "$cc" -O2 ${native:+-fPIC} -I"$tree" -I"$work/build" -c "$tree/$file" -o "$work/$lib.o" >"$work/$lib.log" 2>&1 ||
                    ! "$ar" rcs "$prefix/lib/lib$lib.a" "$work/$lib.o" >>"$work/$lib.log" 2>&1; then
                    debsrc_msg "$name: building $file failed:"; cat "$work/$lib.log" >&2; exit 1
                fi
                [[ -z $header ]] || cp "$tree/$header" "$prefix/include/"
            done
            # The licence texts go with the library.
            mkdir -p "$prefix/share/doc/$name"
            cp "$tree/debian/copyright" "$prefix/share/doc/$name/copyright" 2>/dev/null || true
            printf '%s\n' "$version" >"$prefix/.debsrc-version"
            printf '%s\n' "$key" >"$prefix/.debsrc-done"
            rm -rf "$work"
            debsrc_msg "$name $version is in $prefix"
        fi
        ln -sfn "$prefix" "$link"
    ) || return 1
    readlink -f "$link"
}

debsrc_source() {
    local name=$1 cache link key=source
    cache=$(debsrc_cache)
    link=$DEBSRC_REPO/.deps/$name
    mkdir -p "$cache" "$DEBSRC_REPO/.deps"
    if [[ -f $link/.debsrc-done && $(<"$link/.debsrc-done") == "$key" ]]; then
        readlink -f "$link"
        return 0
    fi
    (
        exec 9>"$cache/.lock"
        flock 9
        _debsrc_prepare_apt "$cache/apt" || exit 1
        local version
        version=$(_debsrc_version_of "$name") || exit 1
        local prefix=$cache/$name/$version-$key
        if [[ ! -f $prefix/.debsrc-done ]]; then
            debsrc_msg "fetching Debian's source package $name $version"
            local work=$cache/$name/.work-$version-$key
            rm -rf "$work" "$prefix"
            mkdir -p "$work/src"
            (cd "$work/src" && debsrc_apt -q source "$name" >"$work/source.log" 2>&1) || {
                debsrc_msg "apt-get source $name failed:"
                cat "$work/source.log" >&2
                exit 1
            }
            local tree
            tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -1)
            [[ -n $tree ]] || { debsrc_msg "$name: no source tree"; exit 1; }
            mkdir -p "$prefix/share/doc/$name"
            mv "$tree" "$prefix/src"
            cp "$prefix/src/debian/copyright" "$prefix/share/doc/$name/copyright" 2>/dev/null || true
            printf '%s\n' "$version" >"$prefix/.debsrc-version"
            printf '%s\n' "$key" >"$prefix/.debsrc-done"
            rm -rf "$work"
            debsrc_msg "$name $version is in $prefix/src"
        fi
        ln -sfn "$prefix" "$link"
    ) || return 1
    readlink -f "$link"
}

# Prints the version of the build that .deps/NAME points at.
debsrc_version() {
    cat "$DEBSRC_REPO/.deps/$1/.debsrc-version" 2>/dev/null
}
