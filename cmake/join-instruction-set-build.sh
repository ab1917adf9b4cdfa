#!/bin/sh
# join-instruction-set-build.sh <output.o> <ld> <nm> <objcopy> <Namespace> <BuildName> <objects...>
# Joins one instruction-set build's objects into a single relocatable object and makes every defined
# function in it local except the build's entry table (<Namespace>::<BuildName>::build). Section groups
# are dissolved first, so the final link cannot fold this build's copies of inline functions into the
# baseline's (or the other way round). Data symbols keep their binding: a static inside an inline
# function must stay one object for the whole library.
set -eu
out=$1 ld=$2 nm=$3 objcopy=$4 space=$5 name=$6
shift 6

joined=$out.joined.o
list=$out.localize
"$ld" -r --force-group-allocation -o "$joined" "$@"

entry="_ZN${#space}${space}${#name}${name}5buildE"
"$nm" --defined-only "$joined" | awk -v keep="$entry" '$2 ~ /^[TWi]$/ && $3 != keep { print $3 }' > "$list"
# objcopy fails on an empty list: a build whose functions are all file-local already is copied as it is.
if [ -s "$list" ]; then
    "$objcopy" --localize-symbols="$list" "$joined" "$out"
else
    cp "$joined" "$out"
fi
rm -f "$joined" "$list"
