#!/usr/bin/env bash
# Renders the listening set: a sine sweep, drums and a chord through the default settings, through each
# model mode with the tube and the transformer stage both on (the default leaves the tube stage off), and
# through the main bypass. One stereo 48 kHz float WAV per signal and setting, named <signal>_<setting>.wav.
#
#   tools/listening/render_listening_set.sh [host] [bundle] [output dir]
#
# Defaults: build/tools/host/amalgora-host, ~/.vst3/VRX-707 Amalgora.vst3, out/listening (paths relative
# to the repository). Not part of CI: the files are for people to listen to.

set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
host="${1:-$repo/build/tools/host/amalgora-host}"
bundle="${2:-$HOME/.vst3/VRX-707 Amalgora.vst3}"
outDir="${3:-$repo/out/listening}"

if [[ ! -x "$host" ]]; then
    echo "no host at $host (build the amalgora-host target, or pass its path)" >&2
    exit 2
fi

if [[ ! -d "$bundle" ]]; then
    echo "no bundle at $bundle (build Amalgora_VST3, or pass the bundle's path)" >&2
    exit 2
fi

mkdir -p "$outDir"

# name, signal, length in seconds
signals=(
    "sweep sweep:20:20000:-12 8"
    "drums drums:-6 8"
    "chord chord:-12 6"
)

# name, then the --set assignments of that setting
settings=(
    "default"
    "standard modelMode=Standard tubeBypass=@0 transBypass=@0"
    "hybrid modelMode=Hybrid tubeBypass=@0 transBypass=@0"
    "professional modelMode=Professional tubeBypass=@0 transBypass=@0"
    "professional-plus modelMode=Professional+ tubeBypass=@0 transBypass=@0"
    "extreme modelMode=Extreme tubeBypass=@0 transBypass=@0"
    "hybrid-plus modelMode=Hybrid+ tubeBypass=@0 transBypass=@0"
    "hybrid-minus modelMode=Hybrid- tubeBypass=@0 transBypass=@0"
    "bypass bypass=@1"
)

for signalLine in "${signals[@]}"; do
    read -r signalName signal seconds <<< "$signalLine"

    for settingLine in "${settings[@]}"; do
        read -r settingName assignments <<< "$settingLine"
        sets=()

        for assignment in $assignments; do
            sets+=(--set "$assignment")
        done

        "$host" render "$bundle" --signal "$signal" --length "$seconds" --rate 48000 --channels 2 \
            "${sets[@]}" --out "$outDir/${signalName}_${settingName}.wav"
    done
done

echo "listening set in $outDir"
