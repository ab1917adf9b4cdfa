#!/bin/bash
# check-engine-builds.sh <library.a> <objdump> <nm>
# The library's baseline objects must not hold a single VEX- or EVEX-encoded instruction (a baseline
# function that used one would fault on a processor without AVX), and each wide build's object (the
# engine's and the tone models') must keep everything but its entry table to itself and really use its
# wider instructions.
set -euo pipefail
library=$(realpath "$1") objdump=$2 nm=$3
wide='^(AmalgoraEngine|ModelKernelBuilds)(Avx2|Avx512)\.o$'
status=0

# objdump names each archive member before its code; count wide instructions per member.
offenders=$("$objdump" -d --no-show-raw-insn "$library" | awk -v wide="$wide" '
    /^[^ \t].*:[ \t]+file format/ { member = $1; sub(/:$/, "", member); next }
    member ~ wide { next }
    /^[ \t]+[0-9a-f]+:[ \t]+v[a-z0-9]+[ \t]/ || /%[yz]mm[0-9]/ { count[member]++ }
    END { for (m in count) print m ": " count[m] }')

if [[ -n "$offenders" ]]; then
    echo "baseline objects with AVX instructions:"
    echo "$offenders"
    status=1
fi

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
(cd "$workdir" && ar x "$library" AmalgoraEngineAvx2.o AmalgoraEngineAvx512.o ModelKernelBuildsAvx2.o ModelKernelBuildsAvx512.o)

for build in AmalgoraEngine:Avx2 AmalgoraEngine:Avx512 ModelKernelBuilds:Avx2 ModelKernelBuilds:Avx512; do
    space=${build%%:*} name=${build#*:}
    object="$workdir/$space$name.o"
    entry="_ZN${#space}${space}${#name}${name}5buildE"

    # Functions must all be local; the only global definitions allowed are the entry table, the
    # compiler's personality reference and, in sanitizer builds, the sanitizer's marker of the table.
    globals=$("$nm" -g --defined-only "$object" \
              | awk -v entry="$entry" '$3 != entry && $3 != "DW.ref.__gxx_personality_v0" && $3 != "__odr_asan." entry { print $3 }')

    if [[ -n "$globals" ]]; then
        echo "$space $name build exports more than its entry table:"
        echo "$globals" | head -20
        status=1
    fi

    if [[ $("$nm" -g --defined-only "$object" | grep -c " $entry\$" || true) -ne 1 ]]; then
        echo "$space $name build lacks its entry table $entry"
        status=1
    fi

    uses=$("$objdump" -d --no-show-raw-insn "$object" | grep -cE '^[[:space:]]+[0-9a-f]+:[[:space:]]+v[a-z0-9]+[[:space:]]' || true)

    if [[ $uses -eq 0 ]]; then
        echo "$space $name build holds no VEX-encoded instructions: its compiler flags did not apply"
        status=1
    fi
done

exit $status
