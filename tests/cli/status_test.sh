#!/usr/bin/env bash
# Exit statuses and messages: bad usage, missing inputs, the size question and
# the replace question with and without a terminal, --force, --quiet.
source "$(dirname "$0")/lib.sh"

S=$T/sample
make_fixture "$S"
before=$(snapshot "$S")
IMG=$T/out.img
NO=$T/missing

# --- usage: status 2, nothing written ---------------------------------------
cd "$T" || exit 1
for args in "" "build" "build --bogus" "build $S $S" "build $S -o" "frobnicate"; do
  # shellcheck disable=SC2086 # word splitting wanted
  expect_run 2 "" $args
  [ -n "$ERR" ] || fail "vantrel $args: no word on standard error"
done
expect_run 2 "build needs --source (or DIR in the extracted layout)" build --partition "$S/partition.bin" \
  --boot "$S/sys/boot.bin" --bi2 "$S/sys/bi2.bin" --apploader "$S/sys/apploader.img" --dol "$S/sys/main.dol"
expect_run 0 "" --help
[[ $OUT == *build* ]] || fail "--help does not mention build"
expect_run 0 "" --version
[[ $OUT == *1.1* ]] || fail "--version does not say 1.1: $OUT"
expect_absent "$T/partition1.img"

# --- a missing input: status 1, its message, nothing created ----------------
# Each row: the option given a path that does not exist, and the message. The
# apploader is measured before main.dol, both before the partition header and
# boot.bin, and bi2.bin last.
cases=(
  "--apploader|Cannot open Apploader $NO: No such file or directory"
  "--dol|Cannot open main.dol $NO: No such file or directory"
  "--partition|Cannot open Partition.bin $NO: No such file or directory"
  "--boot|Cannot open Boot.bin $NO: No such file or directory"
  "--bi2|Unable to open $NO: No such file or directory"
  "--source|Cannot list the directory $NO: No such file or directory"
)
for row in "${cases[@]}"; do
  option=${row%%|*}
  expect_run 1 "${row#*|}" build "$S" "$option" "$NO" -o "$IMG" --yes
  expect_said_not "Partition will be approx"
  expect_absent "$IMG"
done
expect_run 1 "Cannot open Apploader $NO: No such file or directory" build "$S" --apploader "$NO" --dol "$NO" --partition "$NO" --boot "$NO" \
  -o "$IMG" --yes --quiet # errors are printed even so

# --- an input given by its own name: named once -----------------------------
# In a folder that lacks them, inputs given as the names their labels give
# (--dol main.dol): the path is said once, not after a label that says it
# already ("Cannot open main.dol main.dol"). A label that is no file name,
# or a path that is more than the name, is followed by the path. Verify
# words the build's refusal alike.
mkdir -p "$T/bare"
cd "$T/bare" || exit 1
cases=(
  "--dol|main.dol|Cannot open main.dol: No such file or directory"
  "--dol|MAIN.DOL|Cannot open MAIN.DOL: No such file or directory"
  "--partition|partition.bin|Cannot open partition.bin: No such file or directory"
  "--boot|Boot.bin|Cannot open Boot.bin: No such file or directory"
  "--apploader|apploader.img|Cannot open Apploader apploader.img: No such file or directory"
  "--dol|sys/main.dol|Cannot open main.dol sys/main.dol: No such file or directory"
  "--dol|main.dol.old|Cannot open main.dol main.dol.old: No such file or directory"
)
for row in "${cases[@]}"; do
  IFS='|' read -r option path message <<<"$row"
  expect_run 1 "$message" build "$S" "$option" "$path" -o "$IMG" --yes
  expect_absent "$IMG"
done
"$VANTREL" build "$S" -o "$T/bare.img" --yes --quiet </dev/null || fail "the sample did not build"
expect_run 1 "build refuses these inputs: Cannot open main.dol: No such file or directory" \
  verify "$T/bare.img" "$S" --dol main.dol
cd "$T" || exit 1

# --- the size question with no terminal: No ---------------------------------
expect_run 1 "Operation cancelled" build "$S" -o "$IMG"
expect_absent "$IMG"

# --- an existing output: kept without --force, replaced with it -------------
printf 'keep me' >"$IMG"
expect_run 1 "Operation cancelled" build "$S" -o "$IMG" --yes
[ "$(cat "$IMG")" = "keep me" ] || fail "an existing output was changed without --force"
expect_said_not "Partition file created"
expect_run 0 "Partition file created" build "$S" -o "$IMG" --yes --force
[ "$(size_of "$IMG")" -gt $((0x20000)) ] || fail "--force did not replace the output"
[[ $OUT == *"$IMG"* ]] || fail "no summary on standard output: $OUT"
cp "$IMG" "$T/reference.img"

expect_run 0 "" build "$S" -o "$IMG" --yes --force --quiet
[ -z "$OUT$ERR" ] || fail "--quiet printed: $OUT$ERR"

# --- on a terminal: the questions are asked and answered --------------------
# Each row: the answers typed at the [y/N] prompts in turn ("-" for a bare
# Enter), the status, the last message, and whether an output exists first.
rows=(
  "n|1|Operation cancelled|new"
  "-|1|Operation cancelled|new"
  "y|0|Partition file created|new"
  "y n|1|Operation cancelled|exists"
  "y y|0|Partition file created|exists"
)
for row in "${rows[@]}"; do
  IFS='|' read -r keys want message existing <<<"$row"
  if [ "$existing" = exists ]; then printf 'keep me' >"$IMG"; else rm -f "$IMG"; fi
  on_terminal build "$S" -o "$IMG"
  n=0
  for key in $keys; do
    n=$((n + 1))
    wait_for_text "[y/N]" $n || break
    type_keys "${key#-}\r"
  done
  wait_for_exit
  [ "$STATUS" = "$want" ] || fail "keys '$keys': status $STATUS, not $want"
  grep -qF "vantrel: $message" "$TERM_LOG" || fail "keys '$keys': no \"$message\""
  if [ "$want" -eq 0 ]; then
    cmp -s "$IMG" "$T/reference.img" || fail "keys '$keys': the image differs"
  elif [ "$existing" = exists ]; then
    [ "$(cat "$IMG")" = "keep me" ] || fail "keys '$keys': the existing output was changed"
  else
    expect_absent "$IMG"
  fi
done

expect_unchanged "$before" "$S"
finish
