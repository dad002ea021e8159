#!/usr/bin/env bash
# --json on every command: one JSON object on standard output whose first
# field is its schema version, the figures the text gives, and the exit
# status of the text form (a difference or an inconsistency is never 0).
source "$(dirname "$0")/lib.sh"

command -v python3 >/dev/null || skip "python3 is needed to read the JSON"

S=$T/sample
make_fixture "$S"
IMG=$T/p.img
cd "$T" || exit 1

# json_case STATUS CHECK ARGS...: runs vantrel ARGS; its status is STATUS,
# its standard output one JSON object that starts with "schema": 1, and
# CHECK, a Python expression over the object `j`, holds.
json_case() {
  local want=$1 check=$2
  shift 2
  run "$@"
  [ "$STATUS" -eq "$want" ] || fail "vantrel $* exited $STATUS, not $want; stderr: $ERR"
  python3 - "$T/stdout" "$check" <<'EOF' || fail "vantrel $*: $check does not hold; stdout: $OUT"
import json, sys
j = json.load(open(sys.argv[1]))
assert isinstance(j, dict), "not an object"
assert list(j)[0] == "schema" and j["schema"] == 1, "schema first and 1: %r" % list(j)[:1]
assert eval(sys.argv[2]), "false"
EOF
}

# field NAME: the field of the JSON object last printed.
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$T/stdout" "$1"; }

# --- build, and disc around what it built ----------------------------------
json_case 0 "j['output'] == '$IMG' and j['disc'] is None and j['entries'] == 11 and j['keptLayout'] is None" \
  build "$S" -o "$IMG" --yes --json
[ "$(field bytes)" = "$(size_of "$IMG")" ] || fail "build --json: bytes is not the image's size"
json_case 0 "j['disc']['kind'] == 'hashed' and j['partitionImageBytes'] == $(size_of "$IMG")" \
  build "$S" -o "$T/h.iso" --disc --hashed --yes --json
[ "$(field bytes)" = "$(size_of "$T/h.iso")" ] || fail "build --disc --json: bytes is not the disc's size"
# --quiet leaves the text out, not the JSON asked for.
json_case 0 "j['entries'] == 11" build "$S" -o "$IMG" --yes --force --quiet --json
json_case 0 "j['kind'] == 'plain' and j['gameId'] == 'VNTE00' and j['image'] == '$IMG' and not j['padded'] and j['dataOffset'] == j['partitionOffset'] + 0x20000" \
  disc "$IMG" -o "$T/d.iso" --json
[ "$(field bytes)" = "$(size_of "$T/d.iso")" ] || fail "disc --json: bytes is not the disc's size"

# --- the readers -----------------------------------------------------------
json_case 0 "j['consistent'] and j['laidOutAsVantrel'] and j['counts']['files'] == 8 and j['disc'] is None" inspect "$IMG" --json
json_case 0 "j['consistent'] and j['disc']['kind'] == 'hashed'" inspect "$T/h.iso" --json
# Every entry the text lists, with the same offsets and sizes; the gaps.
run list "$IMG"
text=$OUT
json_case 0 "j['form'] == 'partition image' and len(j['entries']) == 10 and len(j['gaps']) == j['gapCount']" \
  list "$IMG" --json
python3 - "$T/stdout" <<EOF || fail "list --json is not what list says: $OUT"
import json, sys
j = json.load(open(sys.argv[1]))
text = """$text""".splitlines()
rows = []
for e in j["entries"]:
    if e["type"] == "directory":
        rows.append("d %12s %12s  %s/" % ("-", "-", e["path"]))
    else:
        rows.append("- 0x%010x %12d  %s" % (e["offset"], e["size"], e["path"]))
for g in j["gaps"]:
    rows.append("g 0x%010x %12d  (gap)" % (g["offset"], g["size"]))
rows.append("g %12s %12d  (%d gaps in all)" % ("-", j["gapBytes"], j["gapCount"]))
assert rows == text, (rows, text)
EOF
json_case 0 "j['form'] == 'hashed disc' and [e['size'] for e in j['entries'] if e['path'] == 'data/level1.bin'] == [5003]" \
  list "$T/h.iso" --json
json_case 0 "j['files'] == 8 and j['directories'] == 2 and j['headerPieces'] and j['note'] is None and j['directory'] == '$T/x'" \
  extract "$IMG" "$T/x" --json
json_case 0 "j['form'] == 'hashed disc' and j['files'] == 8" extract "$T/h.iso" "$T/xh" --quiet --json

# --- a reason that names a path beyond UTF-8 ---------------------------------
# Two files that shared one slot in the layout kept, the first named with a
# byte that is no UTF-8; the other changed, so it moves because it "shared
# its data with" the first: the reason names it in code points, as every
# path of the JSON.
make_fixture "$T/shared"
rm -rf "$T/shared/files/"*
printf 'same' >"$T/shared/files/a"$'\xff'".bin"
printf 'same' >"$T/shared/files/b.bin"
"$VANTREL" build "$T/shared" -o "$T/shared.img" --yes --quiet </dev/null || fail "the tree of two files did not build"
"$VANTREL" extract "$T/shared.img" "$T/sx" --quiet </dev/null || fail "the image of two files did not extract"
# b.bin's slot (FST entry 2) made a's (entry 1).
dd if="$T/sx/sys/fst.bin" of="$T/sx/sys/fst.bin" bs=1 skip=16 seek=28 count=4 conv=notrunc status=none
printf 'diff' >"$T/sx/files/b.bin"
json_case 0 "[(m['path'], m['why']) for m in j['keptLayout']['movedFiles']] == [('b.bin', 'it shared its data with a\u00ff.bin, which it no longer matches')]" \
  build "$T/sx" --keep-layout -o "$T/sx.img" --yes --json

# --- verify: the same, or the first difference (status 1) -------------------
json_case 0 "j['same'] and j['difference'] is None and j['partitionImageBytes'] == $(size_of "$IMG")" verify "$IMG" "$S" --json
json_case 0 "j['same'] and j['form'] == 'hashed disc'" verify "$T/h.iso" "$S" --json
cp "$IMG" "$T/changed.img"
printf 'X' | dd of="$T/changed.img" bs=1 seek=$(($(size_of "$T/changed.img") - 4)) conv=notrunc status=none
json_case 1 "not j['same'] and j['differsIn'] == 'partition' and 'Zeta.bin' in j['difference']" verify "$T/changed.img" "$S" --json
# The disc around the partition differs: its region data.
cp "$T/h.iso" "$T/changed.iso"
printf '\x07' | dd of="$T/changed.iso" bs=1 seek=$((0x4E003)) conv=notrunc status=none
json_case 1 "not j['same'] and j['differsIn'] == 'disc' and j['difference']" verify "$T/changed.iso" "$S" --json

# --- inspect of an image the format's checks refuse: status 1 ---------------
cp "$IMG" "$T/bad.img"
printf '\0\0\0\0' | dd of="$T/bad.img" bs=1 seek=$((0x2BC)) conv=notrunc status=none
json_case 1 "not j['consistent'] and any(not c['passed'] for c in j['checks'])" inspect "$T/bad.img" --json

# --- update: what it wrote ------------------------------------------------
mkdir -p "$T/only/files"
printf 'new alpha' >"$T/only/files/alpha.txt"
json_case 0 "j['changed'] and 'alpha.txt' in j['written'] and [m['path'] for m in j['moved']] == ['alpha.txt'] and j['form'] == 'partition image'" \
  update "$IMG" "$T/only" --only alpha.txt --json
json_case 0 "not j['changed'] and j['bytesWritten'] == 0" update "$IMG" "$T/only" --only alpha.txt --json -q

# --- docs/json.md: every example made by its commands -----------------------
# Each sh block of the guide runs in turn in a folder holding the sample as
# game/; the JSON it prints has the fields, nesting and kinds of values of
# the JSON block after it (its arrays cut to their first elements), and
# its status is 0, or the one its comment gives ("# exit status 1").
mkdir -p "$T/doc/bin"
cp -R "$REPO/examples/sample" "$T/doc/game"
ln -s "$VANTREL" "$T/doc/bin/vantrel"
(cd "$T/doc" && PATH=$T/doc/bin:$PATH python3 - "$REPO/docs/json.md") <<'EOF' || fail "docs/json.md is not what the commands print"
import json, re, subprocess, sys
doc = open(sys.argv[1]).read()
blocks = re.findall(r"```(sh|json)\n(.*?)```", doc, re.S)
def shape(v):
    if isinstance(v, dict):
        return {k: shape(x) for k, x in v.items()}, list(v)
    if isinstance(v, list):
        return [shape(v[0])] if v else []
    return type(v).__name__
examples = 0
for (kind, text), (next_kind, example) in zip(blocks, blocks[1:] + [("", "")]):
    if kind != "sh":
        continue
    run = subprocess.run(["bash", "-e", "-c", text], capture_output=True, text=True)
    want = re.search(r"# exit status (\d+)", text)
    want = int(want.group(1)) if want else 0
    assert run.returncode == want, (text, run.returncode, run.stderr)
    assert next_kind == "json", ("no JSON after", text)
    got, documented = json.loads(run.stdout), json.loads(example)
    assert shape(got) == shape(documented), (text, shape(got), shape(documented))
    examples += 1
assert examples >= 9, examples
print(examples, "examples of docs/json.md made by their commands")
EOF

# --- a failure prints no JSON: the message and the status say it ------------
run inspect "$T/missing.img" --json
[ "$STATUS" -eq 1 ] && [ -z "$OUT" ] && [ -n "$ERR" ] || fail "inspect --json of no image: $STATUS, out: $OUT, err: $ERR"

finish
