#!/usr/bin/env bash
# Writes the sample inputs of examples/sample/ (or of the directory given),
# byte for byte the same on every run: partition.bin, sys/boot.bin,
# sys/bi2.bin, sys/apploader.img, sys/main.dol and a small files/ tree.
# Every byte is made up here; placeholders are marked as such in their text.
# The apploader and main.dol are a real, tiny program of our own, assembled
# from tools/sample/ (binutils-powerpc-linux-gnu): the emulator boots a disc
# of the sample and the program reports every file it finds.
#
# Usage: tools/make-sample.sh [OUTDIR]
set -eu
export LC_ALL=C

out=${1:-"$(dirname "$0")/../examples/sample"}

# --- byte helpers -----------------------------------------------------------

# shellcheck source=tools/bytes.sh
. "$(dirname "$0")/bytes.sh"

be16() {
  printf "\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $(($1 & 255)))"
}

zeros() { head -c $(($1)) /dev/zero; }

# text TEXT WIDTH: TEXT, then zero bytes up to WIDTH.
text() {
  printf '%s' "$1"
  zeros $(($2 - ${#1}))
}

# repeat_text TEXT LENGTH: TEXT over and over, cut at LENGTH bytes.
repeat_text() {
  local s=$1 n=$(($2))
  while [ ${#s} -lt $n ]; do s=$s$s; done
  printf '%s' "${s:0:n}"
}

# words WORD COUNT: one 32-bit word COUNT times.
words() {
  local w s n=1 count=$(($2))
  w=$(be32 "$1" | od -An -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
  s=$w
  while [ $((n * 2)) -le $count ]; do s=$s$s; n=$((n * 2)); done
  printf "$s"
  [ $n -lt $count ] && words "$1" $((count - n))
  return 0
}

# pattern LENGTH SEED: bytes (i * 7 + SEED + i / 251) mod 256, a stand-in for
# binary content that is easy to recognise and has no runs.
pattern() {
  local i b s=
  for ((i = 0; i < $1; i++)); do
    printf -v b '\\x%02x' $(((i * 7 + $2 + i / 251) & 255))
    s+=$b
    if [ ${#s} -ge 4000 ]; then printf "$s"; s=; fi
  done
  printf "$s"
}

size_of() { wc -c <"$1" | tr -d ' '; }

# pad_to FILE LENGTH: zero bytes up to LENGTH; the file must not be longer.
pad_to() {
  local have want=$(($2))
  have=$(size_of "$1")
  if [ "$have" -gt $want ]; then
    echo "make-sample: $1 is $have bytes, more than $want" >&2
    exit 1
  fi
  zeros $((want - have)) >>"$1"
}

# --- the six inputs ---------------------------------------------------------

readonly SIG_RSA2048=0x00010001
readonly TITLE_ID_HIGH=0x00010000     # a disc title
readonly TITLE_ID_LOW=0x564E5445      # "VNTE": our own made-up title (E: its region, USA)
readonly GAME_ID=VNTE00
readonly ISSUER=VANTREL-SAMPLE-ISSUER
readonly IOS=58                       # the IOS the title runs on: one the emulator knows

readonly TMD_OFFSET=0x2C0
readonly TMD_SIZE=0x208               # header 0x1E4 + one content record 0x24
readonly CERTS_OFFSET=0x4E0           # after the TMD, on a 0x20 boundary
readonly CERTS_SIZE=0xA00
readonly H3_OFFSET=0x8000
readonly DATA_OFFSET=0x20000

ticket() {
  be32 $SIG_RSA2048
  repeat_text "VANTREL SAMPLE TICKET: PLACEHOLDER SIGNATURE, NOT A REAL ONE. " 0x100
  zeros 0x3C
  text "$ISSUER" 0x40                                  # 0x140
  zeros 0x3F                                           # 0x180 ECDH data, 0x1BC version
  printf 'NOT A REAL KEY!!'                            # 0x1BF title key
  zeros 1
  zeros 8                                              # 0x1D0 ticket id
  be32 0                                               # 0x1D8 console id
  be32 $TITLE_ID_HIGH $TITLE_ID_LOW                    # 0x1DC title id
  zeros $((0x2A4 - 0x1E4))
}

tmd() {
  be32 $SIG_RSA2048
  repeat_text "VANTREL SAMPLE TMD: PLACEHOLDER SIGNATURE, NOT A REAL ONE. " 0x100
  zeros 0x3C
  text "$ISSUER" 0x40                                  # 0x140
  zeros 4                                              # 0x180 versions
  be32 0x00000001 $IOS                                 # 0x184 system version: the IOS to run
  be32 $TITLE_ID_HIGH $TITLE_ID_LOW                    # 0x18C title id
  be32 1                                               # 0x194 title type
  printf '00'                                          # 0x198 group id
  zeros $((0x1DC - 0x19A))
  be16 0                                               # 0x1DC title version
  be16 1                                               # 0x1DE number of contents
  be16 0                                               # 0x1E0 boot index
  be16 0
  be32 0                                               # 0x1E4 content id
  be16 0                                               # content index
  be16 1                                               # content type
  be32 0 0                                             # content size
  printf 'VANTREL FAKE HASH 00'                        # content hash, 20 bytes
}

make_partition() {
  local f=$out/partition.bin
  ticket >"$f"
  be32 $TMD_SIZE $((TMD_OFFSET >> 2)) $CERTS_SIZE $((CERTS_OFFSET >> 2)) \
    $((H3_OFFSET >> 2)) $((DATA_OFFSET >> 2)) >>"$f"     # 0x2A4 .. 0x2B8
  be32 0 >>"$f"                                        # 0x2BC data size: the build sets it
  pad_to "$f" $TMD_OFFSET
  tmd >>"$f"
  pad_to "$f" $CERTS_OFFSET
  repeat_text "VANTREL SAMPLE CERTIFICATE CHAIN: PLACEHOLDER. " $CERTS_SIZE >>"$f"
  pad_to "$f" $DATA_OFFSET                             # the H3 table area stays zero
}

make_boot() {
  local f=$out/sys/boot.bin
  printf '%s' $GAME_ID >"$f"                           # disc number and version 0
  pad_to "$f" 0x18
  be32 0x5D1C9EA3 >>"$f"                               # the Wii disc magic
  be32 0 >>"$f"
  text "VANTREL SAMPLE PARTITION" 0x40 >>"$f"          # 0x20 title
  pad_to "$f" 0x440                                    # 0x420 .. 0x42C: the build sets them
}

make_bi2() {
  local f=$out/sys/bi2.bin
  be32 0 0x01800000 0 0 0 0 1 >"$f"                    # debug monitor, memory, ..., region
  pad_to "$f" 0x2000
}

# --- the apploader and the program ------------------------------------------
# Both are assembled from tools/sample/ with Debian's binutils for PowerPC.

readonly PPC=powerpc-linux-gnu-
readonly SOURCES=$(dirname "$0")/sample

# assemble NAME: tools/sample/NAME.S linked by NAME.ld into $work/NAME.elf.
assemble() {
  if ! command -v "${PPC}as" >/dev/null; then
    echo "make-sample: ${PPC}as is missing (tools/install-deps.sh native installs binutils-powerpc-linux-gnu)" >&2
    exit 1
  fi
  "${PPC}as" -mregnames -mbig -mppc -I "$SOURCES" -o "$work/$1.o" "$SOURCES/$1.S"
  "${PPC}ld" --no-warn-rwx-segments -T "$SOURCES/$1.ld" -o "$work/$1.elf" "$work/$1.o"
}

# section ELF NAME: the section's address and size, in hex.
section() {
  "${PPC}objdump" -h "$1" | awk -v name="$2" '$2 == name { print "0x" $4, "0x" $3 }'
}

# section_bytes ELF NAME: the section's bytes.
section_bytes() {
  "${PPC}objcopy" -O binary -j "$2" "$1" "$work/section.bin"
  cat "$work/section.bin"
}

symbol() {
  "${PPC}nm" "$1" | awk -v name="$2" '$3 == name { print "0x" $1 }'
}

# The apploader: its header (date, entry point, code size, trailer size),
# then its code, in one piece; no trailer.
make_apploader() {
  local f=$out/sys/apploader.img elf=$work/apploader.elf address size
  assemble apploader
  read -r address size < <(section "$elf" .text)
  [ "$(symbol "$elf" _start)" = "$address" ] || { echo "make-sample: the apploader does not start with its entry" >&2; exit 1; }
  text "2026/12/12" 0x10 >"$f"
  be32 "$address" "$size" 0 0 >>"$f"
  section_bytes "$elf" .text >>"$f"
}

# main.dol: one text section, one data section and a bss, following the
# 0x100-byte header back to back.
make_dol() {
  local f=$out/sys/main.dol elf=$work/program.elf
  local text_addr text_size data_addr data_size bss_addr bss_size
  assemble program
  read -r text_addr text_size < <(section "$elf" .text)
  read -r data_addr data_size < <(section "$elf" .data)
  read -r bss_addr bss_size < <(section "$elf" .bss)
  local text_off=0x100 data_off=$((0x100 + text_size))
  {
    be32 $text_off 0 0 0 0 0 0                        # 0x00 text offsets
    be32 $data_off 0 0 0 0 0 0 0 0 0 0                # 0x1C data offsets
    be32 "$text_addr" 0 0 0 0 0 0                     # 0x48 text addresses
    be32 "$data_addr" 0 0 0 0 0 0 0 0 0 0             # 0x64 data addresses
    be32 "$text_size" 0 0 0 0 0 0                     # 0x90 text sizes
    be32 "$data_size" 0 0 0 0 0 0 0 0 0 0             # 0xAC data sizes
    be32 "$bss_addr" "$bss_size"                      # 0xD8 bss address, size
    be32 "$(symbol "$elf" _start)"                    # 0xE0 entry point
  } >"$f"
  pad_to "$f" $text_off
  section_bytes "$elf" .text >>"$f"
  section_bytes "$elf" .data >>"$f"
}

# Names chosen so that the listing order (letters compared without case) differs
# from plain byte order; sizes mostly not multiples of 4, one empty file.
make_files() {
  local d=$out/files
  mkdir -p "$d/data/maps"
  cat >"$d/README.txt" <<'EOF'
Sample file system of the Vantrel sample partition.

Everything here was made up by tools/make-sample.sh. The apploader and
main.dol are a tiny program (tools/sample/) that reads every file back
through the FST when a disc of the sample boots, and reports each one.
EOF
  printf 'alpha\n' >"$d/alpha.txt"
  pattern 3001 17 >"$d/banner.bin"
  : >"$d/data/empty.dat"
  pattern 5003 101 >"$d/data/level1.bin"
  printf 'A' >"$d/data/maps/map_a.dat"
  pattern 1030 200 >"$d/data/maps/map_b.dat"
  repeat_text "ZETA" 64 >"$d/Zeta.bin"
}

# --- main -------------------------------------------------------------------

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -rf "$out/partition.bin" "$out/sys" "$out/files" "$out/.gitattributes"
mkdir -p "$out/sys"
printf '# Sample inputs are bytes, never text to convert.\n* -text\n' >"$out/.gitattributes"
make_partition
make_boot
make_bi2
make_apploader
make_dol
make_files
