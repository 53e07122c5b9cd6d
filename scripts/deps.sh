# SPDX-License-Identifier: MIT
# Sourced by run and test: installs the Debian packages that are missing.
# Usage: kvelta_install_missing pkg...
#
# Another package manager at work (apt-daily and unattended-upgrades on a fresh machine, an
# upgrade in another terminal) holds apt's locks; the set-up waits for them for up to
# KVELTA_APT_WAIT seconds (10 minutes unless set), then gives up with apt's own message.

KVELTA_APT_WAIT=${KVELTA_APT_WAIT:-600}

kvelta_install_missing() {
    local missing=() pkg name arch status
    # One query for the whole list (one per package took most of a second for the test set-up's
    # eighty). A package counts by its name, as any of its architectures, and by name:arch.
    local -A installed=()
    while read -r name arch status; do
        if [[ $status == *'install ok installed'* ]]; then
            installed[$name]=1
            installed[$name:$arch]=1
        fi
    done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "$@" 2>/dev/null)
    for pkg in "$@"; do
        [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "kvelta: missing packages ${missing[*]}, and neither root nor sudo to install them" >&2
            return 1
        fi
    fi
    # A package of another architecture (wine32:i386) needs that architecture known to dpkg
    # first; the list update below then fetches its package lists. Added once, only when such a
    # package is missing.
    local arch
    for pkg in "${missing[@]}"; do
        arch=${pkg#*:}
        [ "$arch" = "$pkg" ] && continue
        if [ "$arch" != "$(dpkg --print-architecture)" ] &&
            ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
            echo "kvelta: adding the architecture $arch"
            "${sudo[@]}" dpkg --add-architecture "$arch" || return 1
        fi
    done
    echo "kvelta: installing ${missing[*]}"
    kvelta_apt_get "${sudo[@]}" update -qq || return 1
    kvelta_apt_get "${sudo[@]}" install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# The PID of a process that holds one of the files' locks, if any. apt and dpkg lock with
# fcntl(), and /proc/locks, which anyone may read, lists each lock by the file's device and inode;
# only the inode is compared, as an overlay file system reports another device than it locks on.
kvelta_lock_holder() {
    local file inode
    for file in "$@"; do
        inode=$(stat -L -c %i "$file" 2>/dev/null) || continue
        awk -v inode=":$inode" 'substr($6, length($6) - length(inode) + 1) == inode {
            print $5; found = 1; exit } END { exit !found }' /proc/locks && return 0
    done
    return 1
}

# apt-get with its arguments, as root (through sudo when the first argument is "sudo"). While
# another package manager holds one of apt's locks (the package lists, the downloads, dpkg's),
# it waits, and tries again when a lock taken in the meantime made it fail: for up to
# KVELTA_APT_WAIT seconds in all. apt's own wait covers dpkg's lock alone; update does not wait
# at all.
kvelta_apt_get() {
    local sudo=() lists archives status locks holder errors left start=$SECONDS told=false
    [ "${1:-}" = sudo ] && sudo=(sudo) && shift
    eval "$(apt-config shell lists Dir::State::Lists/d archives Dir::Cache::Archives/d \
        status Dir::State::status/f)"
    locks=("${lists}lock" "${archives}lock" "${status%/*}/lock-frontend" "${status%/*}/lock")
    errors=$(mktemp)
    while true; do
        if ! holder=$(kvelta_lock_holder "${locks[@]}"); then
            left=$((KVELTA_APT_WAIT - (SECONDS - start)))
            # sudo would drop DEBIAN_FRONTEND from the environment it was given.
            if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get \
                -o DPkg::Lock::Timeout=$((left > 0 ? left : 0)) "$@" 2>"$errors"; then
                cat "$errors" >&2
                rm -f "$errors"
                return 0
            fi
            if ! holder=$(kvelta_lock_holder "${locks[@]}"); then
                cat "$errors" >&2
                rm -f "$errors"
                return 1
            fi
        fi
        if [ $((SECONDS - start)) -ge "$KVELTA_APT_WAIT" ]; then
            cat "$errors" >&2
            echo "kvelta: gave up after $KVELTA_APT_WAIT s waiting for apt's locks, held by" \
                "$(cat "/proc/$holder/comm" 2>/dev/null) (PID $holder)" >&2
            rm -f "$errors"
            return 1
        fi
        if [ "$told" = false ]; then
            echo "kvelta: another package manager, $(cat "/proc/$holder/comm" 2>/dev/null)" \
                "(PID $holder), holds apt's locks; waiting for it, up to $KVELTA_APT_WAIT s"
            told=true
        fi
        sleep 2
    done
}

# What the program needs to build and run (libxcb1-dev: it asks the X server whether its window
# can be seen); qt6-wayland runs it where there is no X display, and
# qt6-translations-l10n speaks Qt's own texts in the user's language.
KVELTA_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools
    qt6-l10n-tools qt6-serialport-dev libgl-dev libxcb1-dev fonts-dejavu-core fonts-wine
    qt6-wayland qt6-translations-l10n)
# What the tests and benchmarks add: a real X desktop with a tray host, and the tools to drive it;
# clang's sanitizers and libFuzzer for the checking build, with llvm-14's symbolizer, which they
# run to name the source lines of a fault they report (5 packages, 13 MB to fetch); a private
# session bus for the StatusNotifierItem tray; two real Wayland compositors, KWin with
# its XWayland and sway with swaybar, and grim for sway's screenshots (some 170 packages, about
# 50 MB to fetch); i3 with i3bar's XEmbed tray (10 packages, 1.3 MB); GNOME Shell with its
# AppIndicator extension (some 150 packages, 115-130 MB to fetch, 420 MB installed); the
# package's builders and validators; the terminal programs whose hold on a port Kvelta must see
# (picocom and tio lock with flock(), minicom with a lock file); udev, whose udevadm reads the
# example rule that keeps ModemManager off the indicator; python3-pyatspi, the AT-SPI client
# screen readers are built on, for the accessibility test (with the ATK bridge it pulls in, 2
# packages, 30 kB to fetch; its typelib and the registry come with at-spi2-core); Orca, the screen
# reader itself, whose debug output the test reads (21 packages, 9 MB to fetch); a Plasma session
# under KWin for its test, the shell's panel with its system tray as the real StatusNotifierItem
# host: plasmashell (plasma-workspace), the desktop shell it loads (plasma-desktop), Qt 5's
# Wayland platform for both, and the activity manager and kded5 it needs beside it (234 packages
# more, 226 MB to fetch, 615 MB installed).
KVELTA_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox trayer
    xdotool x11-utils x11-apps imagemagick python3 procps clang libclang-rt-14-dev llvm-14
    dbus-daemon python3-gi kwin-wayland xwayland sway grim i3-wm gnome-shell
    gnome-shell-extension-appindicator
    desktop-file-utils appstream lintian dpkg-dev file systemd picocom tio minicom udev
    python3-pyatspi at-spi2-core orca
    plasma-workspace plasma-desktop qtwayland5 kactivitymanagerd kded5)

# Kvelta for Windows (scripts/windows): the mingw-w64 cross compilers, Debian's own Qt for the
# host tools (moc, rcc, lrelease) of the Qt that is cross-built from Debian's source, googletest's
# source, NSIS for the installer and ImageMagick for its pages' picture, and Qt's own
# translations (a .qm serves every platform), which the source package does not build.
KVELTA_WINDOWS_PACKAGES=(cmake ninja-build qt6-base-dev qt6-base-dev-tools qt6-l10n-tools
    g++-mingw-w64-x86-64-posix googletest nsis imagemagick xz-utils file dpkg-dev
    qt6-translations-l10n)
# Its tests: Wine, Python for the harnesses, the X desktop of the end-to-end tests (x11-apps for
# xwd, whose screenshots they read), and the locale sources for a Russian user there. NSIS makes 32-bit installers, which only Wine's
# 32-bit half (wine32, of the i386 architecture) starts.
KVELTA_WINDOWS_TEST_PACKAGES=(wine wine64 wine32:i386 python3 xvfb xauth openbox trayer xdotool
    x11-utils x11-apps imagemagick locales)
