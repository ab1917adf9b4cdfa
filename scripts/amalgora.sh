#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/amalgora.sh demo   installs dependencies, builds, installs the plug-in into ~/.vst3 and
#                              renders test signals through it into out/
#   scripts/amalgora.sh test   installs dependencies, builds and runs every test
#   scripts/amalgora.sh asan   builds the editor tests with AddressSanitizer (build-asan/) and runs the
#                              window lifecycle tests under it
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AMALGORA_BUILD_DIR:-$root/build}"
jobs="${AMALGORA_JOBS:-$(nproc)}"
bundle_name="VRX-707 Amalgora.vst3"

packages=(
    build-essential cmake ninja-build ccache pkg-config git patch
    juce-modules-source libeigen3-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libfreetype-dev libfontconfig1-dev
    libasound2-dev libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev
    libvulkan-dev mesa-vulkan-drivers glslc
    fonts-play fonts-morisawa-bizud-gothic xvfb xauth xdotool imagemagick python3 python3-numpy libglib2.0-bin
)

install_dependencies() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_all() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j "$jobs"
}

bundle_path() {
    echo "$build/Amalgora_artefacts/Release/VST3/$bundle_name"
}

install_bundle() {
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/$bundle_name"
    cp -r "$(bundle_path)" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/$bundle_name"
}

render_demo() {
    local out="$root/out"
    local host="$build/tools/host/amalgora-host"
    local plugin="$HOME/.vst3/$bundle_name"
    mkdir -p "$out"
    "$host" info "$plugin"
    "$host" render "$plugin" --signal sweep:20:20000:-18 --length 4 --rate 48000 --block 512 --channels 2 \
        --out "$out/sweep.wav"
    "$host" render "$plugin" --signal sine:1000:-18 --length 2 --rate 48000 --block 256 --channels 1to2 \
        --precision double --out "$out/sine-1k.wav"
    echo "Rendered into $out"
}

# Screenshots of the plug-in's window as a host shows it: compact and extended, at 100 % and 150 %. The
# extended layout is reached as a user reaches it, by clicking the layout toggle (at 539,532 in the
# compact window at 100 %).
window_screenshots() {
    local out="$root/out"
    local host="$build/tools/host/amalgora-host"
    local plugin="$HOME/.vst3/$bundle_name"
    local display=()
    if [ -z "${DISPLAY:-}" ]; then
        display=(xvfb-run -a -s "-screen 0 1800x1400x24")
    fi
    "${display[@]}" "$host" window "$plugin" --audio --do settle --screenshot "$out/window-compact-100.png"
    "${display[@]}" "$host" window "$plugin" --audio --size 1617x885 --do settle \
        --screenshot "$out/window-compact-150.png"
    "${display[@]}" "$host" window "$plugin" --audio --do click:539,532 --do waitsize:1078,850 --do settle \
        --screenshot "$out/window-extended-100.png"
    "${display[@]}" "$host" window "$plugin" --audio --do click:539,532 --do waitsize:1078,850 \
        --do resize:1617,1275 --do move:300,1245 --do settle --screenshot "$out/window-extended-150.png"
    # The open settings menu, preset menu and Professional Mode notice, the help bubble with a knob's value
    # pop-up, and typed value entry, from the window tests that open them with real pointer events.
    AMALGORA_SCREENSHOT_DIR="$out" "${display[@]}" "$build/tests/editor/editor_tests" \
        --gtest_filter='WindowMenus.TheProfessionalNotice*:WindowMenus.SettingsRows*:WindowMenus.ChoosingAPreset*:RealEditor.HelpBubble*:RealEditor.TypedEntry*'
    echo "Window screenshots in $out"
}

# The window's lifecycle (opening and closing while audio runs, closing with a menu, a notice or the layout
# transition open, destroying the processor right after the window) under AddressSanitizer, in a build
# directory of its own.
run_asan_lifecycle() {
    local asan_build="${AMALGORA_ASAN_BUILD_DIR:-$root/build-asan}"
    cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMALGORA_SANITIZER=address
    cmake --build "$asan_build" -j "$jobs" --target editor_tests
    local runner=()
    if [ -z "${DISPLAY:-}" ]; then
        runner=(xvfb-run -a -s "-screen 0 2560x1600x24")
    fi
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
        "${runner[@]}" "$asan_build/tests/editor/editor_tests" --gtest_filter='EditorLifecycle.*:EditorWindow.*'
}

run_tests() {
    # Tests that show a window or load the bundle run against a virtual display.
    local runner=()
    if [ -z "${DISPLAY:-}" ]; then
        runner=(xvfb-run -a -s "-screen 0 2560x1600x24")
    fi
    "${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"

    if [ -f "$root/tools/modelgen/check_resources.py" ]; then
        /usr/bin/python3 "$root/tools/modelgen/check_resources.py"
    fi
}

case "${1:-}" in
    demo)
        install_dependencies
        build_all
        install_bundle
        render_demo
        window_screenshots
        ;;
    test)
        install_dependencies
        build_all
        run_tests
        ;;
    asan)
        install_dependencies
        run_asan_lifecycle
        ;;
    *)
        echo "usage: $0 demo|test|asan" >&2
        exit 2
        ;;
esac
