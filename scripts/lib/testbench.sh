# shellcheck shell=bash
# Shared functions of the test bench: a virtual two-monitor X display, a Wine
# prefix per build directory, and a persistent wineserver. Source this file;
# it defines functions only and changes nothing until one is called.
#
#   bench_start_display [BUILDDIR]  start Xorg with the two monitors of
#                                   scripts/display-geometry, export DISPLAY
#                                   (BENCH_DISPLAY picks :N)
#   bench_stop_display              stop the Xorg that bench_start_display started
#   bench_prefix [BUILDDIR]         export WINEPREFIX=BUILDDIR/wineprefix,
#                                   WINEARCH=win32, WINEDEBUG (-all unless set);
#                                   make the prefix if needed
#   bench_start_wineserver          keep one wineserver up (fast program starts)
#   bench_stop_wineserver           stop it and wait until it is gone
#   bench_cleanup                   stop whatever this shell started (the
#                                   start functions arm it on EXIT/INT/TERM/HUP)
#   bench_run CMD [ARGS...]         run CMD so that a signal to this shell stops
#                                   it and cleans up at once; returns its status
#   bench_headless_program PROG     true for a program that opens no window
#   bench_prefix_ready [BUILDDIR]   true when the prefix is made and current
#   bench_keep_headless_server      keep a display-less wineserver alive for
#                                   BENCH_KEEP_SERVER seconds (default 600)
#                                   after the last program (call after bench_prefix)
#   bench_keep_desktop              hold Wine's desktop on that server
#                                   (keep-desktop.exe; call after the build)
#   bench_drop_headless_server      stop such a server before a program with
#                                   windows runs (its desktop has no display)
#   bench_configure [BUILDDIR]      cmake --preset mingw-i686 -B BUILDDIR (or the
#                                   toolchain file when the preset is missing)
#   bench_build [BUILDDIR]          cmake --build BUILDDIR -j$(nproc)
#   bench_build_quick [BUILDDIR]    the same through ninja directly when it can
#
# BUILDDIR defaults to $BUILD_DIR, then "build"; a relative one is taken from
# the repository root.

BENCH_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Bump when the prefix settings below change: older prefixes are then rebuilt.
BENCH_PREFIX_VERSION=4

BENCH_XORG_PID=${BENCH_XORG_PID:-}
BENCH_WINESERVER_STARTED=${BENCH_WINESERVER_STARTED:-}
BENCH_CHILD_PID=
_BENCH_TRAP_ARMED=${_BENCH_TRAP_ARMED:-}

bench_msg() { printf 'bench: %s\n' "$*" >&2; }
# Progress notes; BENCH_QUIET=1 hides them (errors are always shown).
bench_info() { [[ -n ${BENCH_QUIET:-} ]] || bench_msg "$@"; }

# Prints the absolute build directory for $1, $BUILD_DIR or "build".
bench_builddir() {
    local dir=${1:-${BUILD_DIR:-build}}
    case $dir in
        /*) ;;
        *) dir=$BENCH_REPO/$dir ;;
    esac
    printf '%s\n' "${dir%/}"
}

bench_display_up() {
    xdpyinfo -display "$1" >/dev/null 2>&1
}

_bench_arm_trap() {
    [[ -n $_BENCH_TRAP_ARMED ]] && return 0
    _BENCH_TRAP_ARMED=1
    trap 'bench_cleanup' EXIT
    # An interactive shell that sourced this file keeps its Ctrl-C.
    [[ $- == *i* ]] && return 0
    trap 'bench_msg "interrupted, cleaning up"; bench_cleanup; trap - INT; kill -INT $$' INT
    trap 'bench_cleanup; trap - TERM; kill -TERM $$' TERM
    trap 'bench_cleanup; trap - HUP; kill -HUP $$' HUP
}

# Stops what this shell started: the wineserver first (its programs hold the
# display), then Xorg. Safe to call more than once.
bench_cleanup() {
    if [[ -n $BENCH_CHILD_PID ]]; then
        kill -TERM "$BENCH_CHILD_PID" 2>/dev/null || true
        wait "$BENCH_CHILD_PID" 2>/dev/null || true
        BENCH_CHILD_PID=
    fi
    bench_stop_wineserver || true
    bench_stop_display || true
}

# Runs CMD in the background and waits for it: bash runs a trap only between
# commands, so a TERM sent to this shell while CMD runs in the foreground
# would wait for CMD to end. Output and stdin are this shell's.
bench_run() {
    local rc=0
    "$@" <&0 &
    BENCH_CHILD_PID=$!
    wait "$BENCH_CHILD_PID" || rc=$?
    BENCH_CHILD_PID=
    return "$rc"
}

_bench_xorg_failed() {
    local num=$1 log=$2 err=$3
    bench_msg "Xorg :$num did not come up; last lines of $log:"
    tail -n 25 "$log" 2>/dev/null | sed 's/^/  | /' >&2 || true
    if [[ -s $err ]]; then
        bench_msg "Xorg stderr ($err):"
        tail -n 10 "$err" | sed 's/^/  | /' >&2
    fi
}

# True when :N responds and is served by the Xorg this shell started (the lock
# file holds the server's pid), not by a server that already had the number.
_bench_xorg_answers() {
    local lockpid=
    [[ -r /tmp/.X$1-lock ]] && read -r lockpid <"/tmp/.X$1-lock" 2>/dev/null
    [[ $lockpid == "$BENCH_XORG_PID" ]] && bench_display_up ":$1"
}

# The test display's geometry (scripts/display-geometry) as BENCH_GEOMETRY_*
# variables. Only NAME=number lines are taken.
bench_read_geometry() {
    local file=$BENCH_REPO/scripts/display-geometry line name value
    [[ -r $file ]] || { bench_msg "$file missing"; return 1; }
    while IFS= read -r line || [[ -n $line ]]; do
        line=${line%%#*}
        [[ $line =~ ^[[:space:]]*([A-Z_]+)=([0-9]+)[[:space:]]*$ ]] || continue
        name=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[2]}
        printf -v "BENCH_GEOMETRY_$name" '%s' "$value"
    done <"$file"
    for name in PRIMARY_WIDTH PRIMARY_HEIGHT PRIMARY_BAR_TOP PRIMARY_BAR_BOTTOM \
        LEFT_WIDTH LEFT_HEIGHT LEFT_BAR_TOP LEFT_BAR_BOTTOM; do
        value=BENCH_GEOMETRY_$name
        [[ -n ${!value:-} ]] || { bench_msg "$file has no $name"; return 1; }
    done
}

# A 60 Hz modeline for a WIDTH x HEIGHT screen of the dummy driver (fixed
# porches; the driver takes any timing within the monitor's ranges).
_bench_modeline() {
    local w=$1 h=$2 hs=$(($1 + 48)) he=$(($1 + 160)) ht=$(($1 + 408))
    local vs=$(($2 + 1)) ve=$(($2 + 4)) vt=$(($2 + 42)) clock
    clock=$(awk -v ht="$ht" -v vt="$vt" 'BEGIN { printf "%.2f", ht * vt * 60 / 1e6 }')
    printf '"%dx%d" %s %d %d %d %d %d %d %d %d\n' "$w" "$h" "$clock" "$w" "$hs" "$he" "$ht" "$h" "$vs" "$ve" "$vt"
}

# Writes the Xorg configuration of the test display to FILE, from
# scripts/xorg-dual.conf.in and the geometry.
_bench_write_xorg_conf() {
    local out=$1 conf
    conf=$(<"$BENCH_REPO/scripts/xorg-dual.conf.in") || return 1
    conf=${conf//@PRIMARY_MODELINE@/$(_bench_modeline "$BENCH_GEOMETRY_PRIMARY_WIDTH" "$BENCH_GEOMETRY_PRIMARY_HEIGHT")}
    conf=${conf//@LEFT_MODELINE@/$(_bench_modeline "$BENCH_GEOMETRY_LEFT_WIDTH" "$BENCH_GEOMETRY_LEFT_HEIGHT")}
    conf=${conf//@PRIMARY_WIDTH@/$BENCH_GEOMETRY_PRIMARY_WIDTH}
    conf=${conf//@PRIMARY_HEIGHT@/$BENCH_GEOMETRY_PRIMARY_HEIGHT}
    conf=${conf//@LEFT_WIDTH@/$BENCH_GEOMETRY_LEFT_WIDTH}
    conf=${conf//@LEFT_HEIGHT@/$BENCH_GEOMETRY_LEFT_HEIGHT}
    printf '%s\n' "$conf" >"$out"
}

# The work areas as _GTK_WORKAREAS_D0 takes them: x,y,width,height per
# monitor in X root coordinates, the primary (at x = LEFT_WIDTH) first.
_bench_workareas() {
    local pw=$BENCH_GEOMETRY_PRIMARY_WIDTH lw=$BENCH_GEOMETRY_LEFT_WIDTH
    local pt=$BENCH_GEOMETRY_PRIMARY_BAR_TOP lt=$BENCH_GEOMETRY_LEFT_BAR_TOP
    local ph=$((BENCH_GEOMETRY_PRIMARY_HEIGHT - pt - BENCH_GEOMETRY_PRIMARY_BAR_BOTTOM))
    local lh=$((BENCH_GEOMETRY_LEFT_HEIGHT - lt - BENCH_GEOMETRY_LEFT_BAR_BOTTOM))
    printf '%d,%d,%d,%d,%d,%d,%d,%d\n' "$lw" "$pt" "$pw" "$ph" 0 "$lt" "$lw" "$lh"
}

# Starts Xorg on :N and waits up to 10 s until it responds. N is $BENCH_DISPLAY
# when set, else the first number from 90 without a lock file.
bench_start_display() {
    local builddir num last tries=0 log err waited tool conf
    builddir=$(bench_builddir "${1:-}")
    mkdir -p "$builddir"

    if [[ -n $BENCH_XORG_PID ]] && kill -0 "$BENCH_XORG_PID" 2>/dev/null; then
        bench_msg "display $DISPLAY already started by this shell (pid $BENCH_XORG_PID)"
        return 0
    fi
    for tool in Xorg xdpyinfo xprop; do
        command -v "$tool" >/dev/null || { bench_msg "$tool not found; run scripts/setup"; return 1; }
    done

    if [[ -n ${BENCH_DISPLAY:-} ]]; then
        num=${BENCH_DISPLAY#:}
        last=$num
        if [[ -e /tmp/.X$num-lock ]] || bench_display_up ":$num"; then
            bench_msg "display :$num (BENCH_DISPLAY) is already in use; pick another number or unset BENCH_DISPLAY"
            return 1
        fi
    else
        num=90
        last=199
    fi
    bench_read_geometry || return 1
    conf=$builddir/xorg-dual.conf
    _bench_write_xorg_conf "$conf" || { bench_msg "could not write $conf"; return 1; }
    _bench_arm_trap

    while :; do
        if [[ -z ${BENCH_DISPLAY:-} ]]; then
            while [[ -e /tmp/.X$num-lock || -e /tmp/.X11-unix/X$num ]]; do
                num=$((num + 1))
                ((num <= last)) || { bench_msg "no free display number in 90..$last"; return 1; }
            done
        fi
        log=$builddir/xorg-$num.log
        err=$builddir/xorg-$num.stderr
        Xorg ":$num" -noreset -nolisten tcp \
            -config "$conf" \
            -logfile "$log" </dev/null >"$err" 2>&1 &
        BENCH_XORG_PID=$!

        waited=0
        while ! _bench_xorg_answers "$num"; do
            if ! kill -0 "$BENCH_XORG_PID" 2>/dev/null; then
                wait "$BENCH_XORG_PID" 2>/dev/null || true
                BENCH_XORG_PID=
                break
            fi
            if ((waited >= 100)); then
                _bench_xorg_failed "$num" "$log" "$err"
                bench_stop_display
                return 1
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
        [[ -n $BENCH_XORG_PID ]] && break

        # Xorg exited. Another run may have taken the same number between
        # the lock check and the start: then try the next one.
        tries=$((tries + 1))
        if [[ -z ${BENCH_DISPLAY:-} ]] && ((tries < 5 && num < last)) &&
            grep -qs 'already active' "$err" "$log"; then
            num=$((num + 1))
            continue
        fi
        _bench_xorg_failed "$num" "$log" "$err"
        return 1
    done

    export DISPLAY=:$num
    # Wine takes the work areas of the monitors from this property when its
    # desktop process starts, so it is set before any wineserver runs.
    if ! xprop -display "$DISPLAY" -root -format _GTK_WORKAREAS_D0 32c \
        -set _GTK_WORKAREAS_D0 "$(_bench_workareas)"; then
        bench_msg "could not set _GTK_WORKAREAS_D0 on $DISPLAY"
        bench_stop_display
        return 1
    fi
    bench_info "display $DISPLAY up (Xorg pid $BENCH_XORG_PID, log $log)"
}

bench_stop_display() {
    [[ -n $BENCH_XORG_PID ]] || return 0
    local pid=$BENCH_XORG_PID i
    BENCH_XORG_PID=
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        bench_msg "Xorg pid $pid ignored TERM; killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

_bench_wine_reg() {
    wine reg add "$@" /f >/dev/null 2>&1 || { bench_msg "wine reg add $* failed"; return 1; }
}

# The faces the text engine and the editor fall back to for scripts the
# chosen face lacks (see standins/kytext/FontFallback.h), from the Debian
# font packages scripts/setup installs: linked into the prefix's Fonts
# folder, so Wine has them whatever fontconfig lists.
BENCH_FALLBACK_FONTS=(
    /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
    /usr/share/fonts/truetype/nanum/NanumGothic.ttf
    /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf
    /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
)
BENCH_NOTO_FACES=(Sans SansHebrew SansArabic SansDevanagari SansBengali SansGurmukhi SansGujarati SansOriya
    SansTamil SansTelugu SansKannada SansMalayalam SansSinhala SansThai SansLao SansKhmer SansMyanmar
    SansGeorgian SansArmenian SansEthiopic SansThaana SansSyriac SansMongolian SansCherokee SerifTibetan
    SansSymbols SansSymbols2)

# Uniscribe's fallback face per script tag ("%x" of the little-endian tag;
# 0 for characters of no script, such as emoji), which Wine's edit control
# uses for what its face lacks. (GDI's font links would not help: Wine
# shapes ExtTextOut's characters with Uniscribe in the selected face.)
_bench_fallback_fonts() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts f face style
    for f in "${BENCH_FALLBACK_FONTS[@]}"; do
        [[ -f $f ]] || { bench_msg "font $f missing; run scripts/setup"; return 1; }
        ln -sf "$f" "$fonts/"
    done
    for face in "${BENCH_NOTO_FACES[@]}"; do
        for style in Regular Bold; do
            f=/usr/share/fonts/truetype/noto/Noto$face-$style.ttf
            [[ -f $f ]] && ln -sf "$f" "$fonts/"
        done
        [[ -f /usr/share/fonts/truetype/noto/Noto$face-Regular.ttf ]] ||
            { bench_msg "font Noto$face-Regular.ttf missing; run scripts/setup"; return 1; }
    done
    local key='HKCU\Software\Wine\Uniscribe\Fallback' tag
    local -A fallback=(
        [696e6168]='Droid Sans Fallback'  # hani
        [616e616b]='Droid Sans Fallback'  # kana
        [676e6168]='NanumGothic'          # hang
        [72626568]='Noto Sans Hebrew'     # hebr
        [62617261]='DejaVu Sans'          # arab: Noto's taller lines would sit low
        [61766564]='Noto Sans Devanagari' # deva
        [69616874]='Noto Sans Thai'       # thai
        [74626974]='Noto Serif Tibetan'   # tibt
        [6e74616c]='DejaVu Sans'          # latn: symbols the editor's face lacks
        [0]='Symbola'
    )
    for tag in "${!fallback[@]}"; do
        _bench_wine_reg "$key" /v "$tag" /t REG_SZ /d "${fallback[$tag]}" || return 1
    done
}

# Fills a new prefix. Runs with WINEPREFIX exported and the prefix lock held.
_bench_make_prefix() {
    local log=$1 start=$SECONDS
    bench_msg "making Wine prefix $WINEPREFIX on $DISPLAY"
    # No Mono/Gecko installer prompts and no desktop menu entries in $HOME.
    if ! WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' wineboot -i >"$log" 2>&1; then
        bench_msg "wineboot -i failed; see $log"
        tail -n 20 "$log" | sed 's/^/  | /' >&2
        return 1
    fi
    # The settings go in while wineboot's server is still up: waiting for it
    # to exit twice would cost another 5 s.

    # Managed windows make every hide/destroy of a visible window wait ~2 s
    # for a window manager that is not there.
    _bench_wine_reg 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N || return 1
    # Except for the programs that run as on a desktop, with a window manager
    # (scripts/with-wm): there the manager, not Wine, stacks the windows, and
    # an owned window stays above its owner.
    local app
    for app in addtext-host.exe panel_desktop_tests.exe; do
        _bench_wine_reg "HKCU\\Software\\Wine\\AppDefaults\\$app\\X11 Driver" /v Managed /t REG_SZ /d Y || return 1
    done
    # A crashing test prints its backtrace instead of waiting on a dialog.
    _bench_wine_reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 || return 1
    local key='HKCU\Software\Wine\Fonts\Replacements'
    _bench_wine_reg "$key" /v Arial /t REG_SZ /d 'Liberation Sans' || return 1
    _bench_wine_reg "$key" /v 'Times New Roman' /t REG_SZ /d 'Liberation Serif' || return 1
    _bench_wine_reg "$key" /v 'Courier New' /t REG_SZ /d 'Liberation Mono' || return 1

    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    _bench_fallback_fonts || return 1
    # The registry is on disk once the server has exited.
    wineserver -w

    echo "BENCH_PREFIX_VERSION=$BENCH_PREFIX_VERSION" >"$WINEPREFIX/.bench-ready"
    bench_msg "prefix ready in $((SECONDS - start)) s"
}

# Exports WINEPREFIX=BUILDDIR/wineprefix, WINEARCH=win32, WINEDEBUG=-all and
# makes the prefix when it is missing or was made by an older testbench.sh.
# Making one needs DISPLAY on the two-monitor display: Wine records the
# monitors then.
bench_prefix() {
    local builddir fd rc=0
    builddir=$(bench_builddir "${1:-}")
    mkdir -p "$builddir"
    export WINEPREFIX=$builddir/wineprefix
    export WINEARCH=win32
    export WINEDEBUG=${WINEDEBUG:--all}

    _bench_prefix_current && return 0

    if [[ -z ${DISPLAY:-} ]] || ! bench_display_up "$DISPLAY"; then
        bench_msg "making $WINEPREFIX needs the two-monitor display; call bench_start_display first (DISPLAY=${DISPLAY:-unset})"
        return 1
    fi
    # Parallel callers (ctest -j, several test programs built at once) wait
    # here while the first one makes the prefix.
    exec {fd}>"$builddir/.wineprefix.lock"
    flock "$fd"
    if ! _bench_prefix_current; then
        if [[ -e $WINEPREFIX ]]; then
            bench_msg "removing incomplete or outdated prefix $WINEPREFIX"
            wineserver -k 2>/dev/null || true
            wineserver -w 2>/dev/null || true
            rm -rf -- "$WINEPREFIX"
        fi
        _bench_make_prefix "$builddir/wineboot.log" || rc=$?
    fi
    exec {fd}>&-
    return "$rc"
}

_bench_prefix_current() {
    [[ -f $WINEPREFIX/.bench-ready ]] &&
        grep -qx "BENCH_PREFIX_VERSION=$BENCH_PREFIX_VERSION" "$WINEPREFIX/.bench-ready"
}

# Keeps a wineserver (and Wine's desktop processes) running for WINEPREFIX so
# each program starts in a fraction of a second. Call after bench_prefix.
bench_start_wineserver() {
    [[ -n ${WINEPREFIX:-} ]] || { bench_msg "WINEPREFIX not set; call bench_prefix first"; return 1; }
    _bench_arm_trap
    if ! wineserver -p 2>/dev/null; then
        # One already runs for this prefix, left by an earlier run and maybe
        # bound to a display that is gone: replace it.
        bench_msg "replacing the wineserver already running for $WINEPREFIX"
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        if ! wineserver -p; then
            bench_msg "wineserver -p failed for $WINEPREFIX"
            return 1
        fi
    fi
    BENCH_WINESERVER_STARTED=$WINEPREFIX
    rm -f -- "$(_bench_headless_mark)"
    # Start the desktop and services now so the first test does not pay for it.
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}

bench_stop_wineserver() {
    [[ -n $BENCH_WINESERVER_STARTED ]] || return 0
    WINEPREFIX=$BENCH_WINESERVER_STARTED wineserver -k 2>/dev/null || true
    WINEPREFIX=$BENCH_WINESERVER_STARTED wineserver -w 2>/dev/null || true
    BENCH_WINESERVER_STARTED=
}

# Programs of build/bin that open no window: they run without an X server.
BENCH_HEADLESS_PROGRAMS=(addtext-render addtext-bench)

bench_headless_program() {
    local name=${1##*/} p
    name=${name%.exe}
    for p in "${BENCH_HEADLESS_PROGRAMS[@]}"; do
        [[ $name == "$p" ]] && return 0
    done
    return 1
}

bench_prefix_ready() {
    local builddir
    builddir=$(bench_builddir "${1:-}")
    WINEPREFIX=$builddir/wineprefix _bench_prefix_current
}

# The marker of a server started here without a display.
_bench_headless_mark() { printf '%s\n' "$WINEPREFIX/.bench-headless-server"; }

bench_keep_headless_server() {
    [[ -n ${WINEPREFIX:-} ]] || { bench_msg "WINEPREFIX not set; call bench_prefix first"; return 1; }
    local mark
    mark=$(_bench_headless_mark)
    # A server that responds is kept; one started by a run with a display is
    # not ours to keep (its desktop belongs to that display).
    if [[ -f $mark ]] && [[ -S $(_bench_server_socket) ]]; then
        return 0
    fi
    # Start one that outlives this run. -p fails when a server already runs
    # for the prefix: then that one is used as it is.
    if wineserver -p"${BENCH_KEEP_SERVER:-600}" 2>/dev/null; then
        : >"$mark"
        # Wine's services and desktop now, so the program does not wait for them.
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    fi
}

# Starts build/bin/keep-desktop.exe on the kept display-less server when it
# is not running yet: it holds Wine's desktop, which cannot stay up without
# a display, so a program that loads the window system does not start the
# desktop process again and wait for it. It ends after BENCH_KEEP_SERVER
# seconds (default 600), or with the server. Call after
# bench_keep_headless_server and the build.
bench_keep_desktop() {
    [[ -n ${WINEPREFIX:-} ]] || return 0
    local builddir exe pidfile pid
    builddir=$(dirname "$WINEPREFIX")
    exe=$builddir/bin/keep-desktop.exe
    pidfile=$WINEPREFIX/.bench-keep-desktop
    [[ -f $exe && -f $(_bench_headless_mark) ]] || return 0
    if [[ -f $pidfile ]] && read -r pid <"$pidfile" && kill -0 "$pid" 2>/dev/null; then
        return 0
    fi
    setsid wine "$exe" "${BENCH_KEEP_SERVER:-600}" </dev/null >/dev/null 2>&1 &
    printf '%s\n' "$!" >"$pidfile"
    # Until its desktop is up, so the program about to run finds it.
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}

bench_drop_headless_server() {
    [[ -n ${WINEPREFIX:-} ]] || return 0
    local mark
    mark=$(_bench_headless_mark)
    [[ -f $mark ]] || return 0
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -f -- "$mark" "$WINEPREFIX/.bench-keep-desktop"
}

# The socket of the wineserver for WINEPREFIX (the server's directory is
# named after the prefix's device and inode).
_bench_server_socket() {
    local dev ino
    read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX" 2>/dev/null) || return 0
    printf '/tmp/.wine-%s/server-%x-%x/socket\n' "$(id -u)" "0x$dev" "$ino"
}

# Configures BUILDDIR with the mingw-i686 preset, or with the toolchain file
# directly when the preset is not there. The build directory is always given,
# so BUILD_DIR overrides the preset's.
bench_configure() {
    local builddir
    builddir=$(bench_builddir "${1:-}")
    if [[ ! -f $BENCH_REPO/CMakeLists.txt ]]; then
        bench_msg "no CMakeLists.txt in $BENCH_REPO: nothing to configure"
        return 1
    fi
    if [[ -f $BENCH_REPO/CMakePresets.json ]] &&
        (cd "$BENCH_REPO" && cmake --list-presets 2>/dev/null) | grep -q '"mingw-i686"'; then
        (cd "$BENCH_REPO" && cmake --preset mingw-i686 -B "$builddir")
    else
        bench_msg "preset mingw-i686 not found; using cmake/mingw-i686.cmake"
        cmake -S "$BENCH_REPO" -B "$builddir" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$BENCH_REPO/cmake/mingw-i686.cmake"
    fi
}

bench_build() {
    local builddir
    builddir=$(bench_builddir "${1:-}")
    cmake --build "$builddir" -j"$(nproc)"
}

# The same, calling Ninja directly when the tree uses it (a few tens of
# milliseconds less per call, for scripts/run).
bench_build_quick() {
    local builddir
    builddir=$(bench_builddir "${1:-}")
    if [[ -f $builddir/build.ninja ]] && command -v ninja >/dev/null; then
        ninja -C "$builddir" -j"$(nproc)" | grep -v '^ninja: Entering directory'
        return "${PIPESTATUS[0]}"
    fi
    bench_build "$builddir"
}
