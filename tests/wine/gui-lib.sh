# shellcheck shell=bash disable=SC2154
# Helpers of the wine scenario scripts: reporting, the driver, the program's
# process, the input files and trees, and reading an image back.
# Expects: $work (a scratch directory), $driver (vantrel_driver.exe).

started_at=$(date +%s)
checks=0

step() { printf "== %s (at %d s)\n" "$*" "$(($(date +%s) - started_at))"; }
pass() {
    checks=$((checks + 1))
    printf '   ok: %s\n' "$*"
}
fail() {
    local desktop
    printf 'FAIL: %s\n' "$*" >&2
    if [ -s "$work/driver.err" ]; then
        printf '      last driver message: %s\n' "$(tail -n 1 "$work/driver.err")" >&2
    fi
    # What the screen showed, for whoever looks into the failure.
    desktop=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -n 1)
    if [ -n "$desktop" ] && import -window "$desktop" "$work/failure.png" 2>/dev/null; then
        printf '      screen: %s\n' "$work/failure.png" >&2
    fi
    exit 1
}
expect_eq() { # what expected actual
    [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
    pass "$1: \"$3\""
}
expect_match() { # what regex actual
    [[ $3 =~ $2 ]] || fail "$1: \"$3\" does not match $2"
    pass "$1: \"$3\""
}
summary() { printf 'all %d checks passed in %d s\n' "$checks" "$(($(date +%s) - started_at))"; }

# One driver command; what it reads goes to stdout, its complaints to a file.
drive() { timeout 60 wine "$driver" "$@" </dev/null 2>>"$work/driver.err"; }

# The Windows path of a Linux path, through wine's Z: drive.
winpath() {
    local p
    p=$(realpath -m "$1")
    printf 'Z:%s' "${p//\//\\}"
}

# Starts the program under the name Vantrel.exe (message boxes take their
# caption from it), its output in a file.
start_program() {
    local dir
    dir=$(dirname "$1")
    [ "$(basename "$1")" = Vantrel.exe ] || fail "the program must be named Vantrel.exe, not $(basename "$1")"
    (cd "$dir" && exec wine Vantrel.exe </dev/null >>"$work/vantrel.log" 2>&1) &
    vantrel_pid=$!
}

wait_program_end() { # seconds
    local i
    for ((i = 0; i < $1 * 10; i++)); do
        if ! kill -0 "$vantrel_pid" 2>/dev/null; then
            wait "$vantrel_pid" 2>/dev/null
            vantrel_pid=""
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The five input files, with lengths that are not multiples of 4 where the
# format allows it; the apploader and main.dol the console could load (their
# headers give their lengths and an entry point in what they load), their
# contents random.
make_inputs() {
    local word
    word() { printf '%08x' "$1" | sed 's/../\\x&/g' | xargs -0 printf; }
    mkdir -p "$1" || fail "cannot create $1"
    head -c $((0x20000)) /dev/urandom >"$1/partition.bin"
    head -c $((0x440)) /dev/urandom >"$1/boot.bin"
    head -c $((0x2000)) /dev/urandom >"$1/bi2.bin"
    { head -c 16 /dev/zero; word $((0x81200000)); word $((6709 - 0x20)); word 0; word 0
      head -c $((6709 - 0x20)) /dev/urandom; } >"$1/apploader.img"
    { word $((0x100)); head -c $((0x48 - 4)) /dev/zero; word $((0x80004000)); head -c $((0x90 - 0x4C)) /dev/zero
      word $((12289 - 0x100)); head -c $((0xE0 - 0x94)) /dev/zero; word $((0x80004000)); head -c $((0x100 - 0xE4)) /dev/zero
      head -c $((12289 - 0x100)) /dev/urandom; } >"$1/main.dol"
}

# A small tree with mixed case, an empty file, an empty directory, a nested
# directory and a name that sorts differently by case: ASCII names only, so
# that wine's listing and the POSIX one agree.
make_small_tree() {
    mkdir -p "$1/Gamma/Deep" "$1/empty_dir" || fail "cannot create $1"
    head -c 13 /dev/urandom >"$1/Alpha.txt"
    head -c 1000 /dev/urandom >"$1/beta.bin"
    head -c 7 /dev/urandom >"$1/_under.dat"
    : >"$1/Gamma/inner.txt"
    head -c 4097 /dev/urandom >"$1/Gamma/Deep/x.bin"
    head -c 3 /dev/urandom >"$1/zeta"
}

# A tree that takes long enough to write to be cancelled mid-way: files at the
# top (so that the first poll of the writing pass comes after a file), then
# directories of equal files, 8191 bytes each (slots of 8192).
make_large_tree() {
    local d
    mkdir -p "$1" || fail "cannot create $1"
    head -c $((4 * 1001)) /dev/urandom | split -b 1001 -a 3 -d - "$1/a"
    for d in $(seq -w 0 "$((LARGE_TREE_DIRS - 1))"); do
        mkdir "$1/d$d" || fail "cannot create $1/d$d"
        head -c $((LARGE_TREE_FILES * 8191)) /dev/urandom | split -b 8191 -a 3 -d - "$1/d$d/f"
    done
}
LARGE_TREE_DIRS=${LARGE_TREE_DIRS:-40}
LARGE_TREE_FILES=${LARGE_TREE_FILES:-60}

cli_build() { # source output
    "$cli" build --partition "$work/in/partition.bin" --boot "$work/in/boot.bin" --bi2 "$work/in/bi2.bin" \
        --apploader "$work/in/apploader.img" --dol "$work/in/main.dol" --source "$1" -o "$2" --yes --force \
        </dev/null >>"$work/cli.log" 2>&1 || fail "the command line could not build $2 (see $work/cli.log)"
}

# The files of a tree in the order the build writes them: each directory's
# entries compared upper-cased (then by bytes), depth first.
files_in_build_order() {
    local entry
    while IFS= read -r entry; do
        if [ -d "$1/$entry" ]; then
            files_in_build_order "$1/$entry"
        else
            printf '%s\n' "$1/$entry"
        fi
    done < <(cd "$1" && for e in .* *; do
        case $e in . | .. | '*' | '.*') continue ;; esac
        printf "%s\t%s\n" "${e^^}" "$e"
    done | LC_ALL=C sort -t $'\t' -k1,1 -k2,2 | cut -f2)
}

# shellcheck source=tools/bytes.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/bytes.sh"
be32() { # file offset: the big-endian 32-bit value there
    be32_at "$1" "$2" || fail "cannot read 4 bytes at $2 of $1"
}

header=$((0x20000))

# The partition-data offset of the first file slot, from the image's FST.
first_slot_offset() {
    local image=$1 fst count i
    fst=$((header + $(be32 "$image" $((header + 0x424))) * 4))
    count=$(be32 "$image" $((fst + 8)))
    for ((i = 1; i < count; i++)); do
        if [ "$(od -An -tu1 -j $((fst + i * 12)) -N1 "$image" | tr -d ' ')" = 0 ]; then
            echo $(($(be32 "$image" $((fst + i * 12 + 4))) * 4))
            return
        fi
    done
    fail "no file entry in the FST of $image"
}

# Image offsets at which each file slot of the tree ends, in writing order,
# preceded by where the first one starts.
slot_boundaries() { # image tree
    local at size
    at=$((header + $(first_slot_offset "$1")))
    echo "$at"
    while IFS= read -r size; do
        at=$((at + (size + 3) / 4 * 4))
        echo "$at"
    done < <(files_in_build_order "$2" | xargs -r -d '\n' stat -c %s)
}

# Without the command line to compare with: the length, the pieces copied
# unchanged, and the last file's contents at the end.
check_image_fields() { # image tree
    local image=$1 last dol
    mapfile -t bounds < <(slot_boundaries "$image" "$2")
    expect_eq "image length" "${bounds[-1]}" "$(stat -c %s "$image")"
    cmp -s -i $((header + 0x440)):0 -n $((0x2000)) "$image" "$work/in/bi2.bin" || fail "bi2.bin is not at 0x440"
    cmp -s -i $((header + 0x2440)):0 -n 6709 "$image" "$work/in/apploader.img" || fail "the apploader is not at 0x2440"
    dol=$(($(be32 "$image" $((header + 0x420))) * 4))
    cmp -s -i $((header + dol)):0 -n 12289 "$image" "$work/in/main.dol" || fail "main.dol is not where boot.bin says"
    last=$(files_in_build_order "$2" | tail -n 1)
    cmp -s -i $((bounds[-2])):0 -n "$(stat -c %s "$last")" "$image" "$last" || fail "the last file is not at the end"
    pass "pieces and the last file where the headers say"
}

# A cancelled image ends exactly where a file slot ends, before the last one.
check_partial_image() { # image tree
    local length k
    length=$(stat -c %s "$1")
    mapfile -t bounds < <(slot_boundaries "$1" "$2")
    for ((k = 0; k < ${#bounds[@]}; k++)); do
        [ "${bounds[$k]}" = "$length" ] && break
    done
    [ "$k" -lt "${#bounds[@]}" ] || fail "the partial image ($length bytes) does not end on a file slot"
    [ "$k" -lt $((${#bounds[@]} - 1)) ] || fail "the build was not caught mid-way: all $k files were written"
    pass "partial image ends after file slot $k of $((${#bounds[@]} - 1)) ($length bytes)"
}
