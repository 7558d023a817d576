#!/bin/sh
# check_includes.sh TABLE SRC: every #include "room/..." (and "kalvenor.h",
# the interface, as the room "include") of a file under SRC/ROOM/ must be
# ROOM's own or a pair of TABLE, and every folder of SRC must appear in
# TABLE. Prints each room or include against the order; exit 1 if any.
table=$1 src=$2
[ -f "$table" ] && [ -d "$src" ] || { echo "usage: check_includes.sh TABLE SRC" >&2; exit 2; }
wrong=$(
    for dir in "$src"/*/; do
        room=$(basename "$dir")
        grep -q "^$room	" "$table" || echo "$room: a room the table does not place"
    done
    find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while read -r file; do
        room=${file#"$src"/}; room=${room%%/*}
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
        while read -r target; do
            case $target in
            kalvenor.h) to=include ;;
            */*) to=${target%%/*} ;;
            *) continue ;;
            esac
            [ "$to" = "$room" ] || grep -q "^$room	$to\$" "$table" ||
                echo "${file#"$src"/}: $room includes $target"
        done
    done
)
[ -z "$wrong" ] && exit 0
echo "$wrong"
exit 1
