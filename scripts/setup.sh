# Shared set-up for ./run and ./test: installs what a fresh Debian 12 machine
# lacks, then configures and builds in build/. Sourced, not run.

VARDENIX_PACKAGES=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6gui6 libgl-dev
    libxml2-dev libxml2-utils libtomlplusplus-dev libexpat1-dev libarchive-dev
    fonts-liberation2 fontconfig
    desktop-file-utils appstream
    dbus-daemon python3-jsonschema strace docbook-xml
    git pre-commit parallel
)

vardenix_missing_packages() {
    local missing=() p
    for p in "${VARDENIX_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    echo "${missing[@]}"
}

vardenix_install() {
    local missing
    missing=$(vardenix_missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: $missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        # shellcheck disable=SC2086
        apt-get install -y -q $missing
    else
        echo "Vardenix needs these packages. Run this once, then try again:" >&2
        echo "  sudo apt-get install -y $missing" >&2
        exit 1
    fi
}

# Configures and builds; with VARDENIX_TARGETS set, only those targets (./run
# builds the two programs, ./test everything).
vardenix_build() {
    local root=$1; shift
    local build="$root/build"
    local werror=OFF
    [ "${CI:-}" = "true" ] && werror=ON
    if [ ! -f "$build/CMakeCache.txt" ] || [ "${CI:-}" = "true" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVARDENIX_WERROR=$werror "$@"
    fi
    # shellcheck disable=SC2086
    cmake --build "$build" --parallel "$(nproc)" ${VARDENIX_TARGETS:+--target $VARDENIX_TARGETS}
}
