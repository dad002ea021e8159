#!/usr/bin/env python3
"""Shows that check_resources.py sees a change: each case alters one value in a
copy of Vantrel.rc, compiles the copy with the resource compiler and expects
the check to fail naming that value. The unaltered script must pass, and a
truncated file must be refused as unreadable.

    check_catches_changes.py RESOURCE_COMPILER VANTREL_RC [INCLUDE_DIR...]
"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_resources.py")

# (what changes, text in Vantrel.rc, its replacement, a difference the check must report)
CHANGES = [
    ("a control's position", "226, 145, 14, 14", "226, 146, 14, 14",
     "dialog 102, controls, #8, y: expected 145"),
    ("a control's style", "BS_DEFPUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 196",
     "BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 196",
     "dialog 102, controls, #14, style: expected 1342242817 (0x50010001), found 1342242816 (0x50010000)"),
    ("a control left out", '    CONTROL "BI2.bin", IDC_STATIC, "Button", BS_GROUPBOX | WS_CHILD | WS_VISIBLE, 6, 126, 239, 37\n',
     "", "dialog 102, controls: expected 20 items, found 19"),
    ("the resource a static icon shows", "CONTROL IDR_MAINFRAME, IDC_STATIC", "CONTROL IDD_PROGRESS, IDC_STATIC",
     "dialog 100, controls, #1, text: expected #128, found #129"),
    ("the template kind", "IDD_PROGRESS DIALOG 0", "IDD_PROGRESS DIALOGEX 0",
     "dialog 129, extended: expected False, found True"),
    ("a dialog's extended style", "EXSTYLE WS_EX_APPWINDOW", "EXSTYLE WS_EX_TOOLWINDOW",
     "dialog 102, extended style: expected 262144 (0x40000), found 128 (0x80)"),
    ("the font weight", 'FONT 8, "MS Sans Serif", 0, 0, 0x1', 'FONT 8, "MS Sans Serif", 700, 0, 0x1',
     "dialog 102, font, weight: expected 0, found 700"),
    ("a caption", 'CAPTION "About Vantrel"', 'CAPTION "About"',
     "dialog 100, caption: expected 'About Vantrel', found 'About'"),
    ("a string's text", '"&About Vantrel..."', '"About Vantrel..."',
     "string 101, text: expected '&About Vantrel...', found 'About Vantrel...'"),
    ("a string's language", "SUBLANG_ENGLISH_US", "SUBLANG_ENGLISH_UK",
     "string 101, language: expected 1033 (0x409), found 2057 (0x809)"),
    ("a string added", 'IDS_ABOUTBOX "&About Vantrel..."', 'IDS_ABOUTBOX "&About Vantrel..."\n    102 "More"',
     "string 102: not expected"),
    ("the icon's language", "IDR_MAINFRAME ICON", "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\nIDR_MAINFRAME ICON",
     "icon group 128, images, #2, language: expected 2057 (0x809), found 1033 (0x409)"),
    ("the file version", " FILEVERSION VANTREL_VERSION_NUMBERS", " FILEVERSION 1,1,0,1",
     "version 1, file version: expected '1.1.0.0', found '1.1.0.1'"),
    ("a version string", '"OriginalFilename", "Vantrel.EXE"', '"OriginalFilename", "Vantrel.exe"',
     "version 1, string blocks, 080904b0, OriginalFilename: expected 'Vantrel.EXE', found 'Vantrel.exe'"),
    ("the translation entry", "0x809, 1200", "0x409, 1200",
     "version 1, translations, #1: expected (2057, 1200), found (1033, 1200)"),
    ("the manifest left out", 'CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "platform/win32/Utf8.manifest"', "",
     "manifest 1: missing"),
]


def compile_rc(compiler, includes, text, folder, name):
    rc, res = os.path.join(folder, name + ".rc"), os.path.join(folder, name + ".res")
    with open(rc, "w", encoding="utf-8") as file:
        file.write(text)
    command = [compiler, "-O", "res"] + [f"-I{folder}" for folder in includes] + [rc, res]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return res


def check(path):
    result = subprocess.run([sys.executable, CHECK, path], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main(argv):
    if len(argv) < 3:
        print("usage: check_catches_changes.py RESOURCE_COMPILER VANTREL_RC [INCLUDE_DIR...]", file=sys.stderr)
        return 2
    compiler, rc_path, includes = argv[1], argv[2], [os.path.dirname(os.path.abspath(argv[2]))] + argv[3:]
    with open(rc_path, encoding="utf-8") as file:
        original = file.read()

    failures = []
    with tempfile.TemporaryDirectory(prefix="vantrel-res-") as folder:
        unaltered = compile_rc(compiler, includes, original, folder, "unaltered")
        status, output = check(unaltered)
        if status != 0:
            failures.append(f"the unaltered Vantrel.rc does not pass (status {status}):\n{output}")

        with open(unaltered, "rb") as file:
            data = file.read()
        truncated = os.path.join(folder, "truncated.res")
        with open(truncated, "wb") as file:
            file.write(data[:len(data) - 100])
        status, output = check(truncated)
        if status != 2 or "remain" not in output:
            failures.append(f"a truncated file: expected status 2 and a text on what is missing, "
                            f"got status {status}:\n{output}")

        for number, (what, old, new, expected) in enumerate(CHANGES, start=1):
            if original.count(old) != 1:
                failures.append(f"{what}: Vantrel.rc holds {original.count(old)} copies of {old!r}, not one")
                continue
            altered = compile_rc(compiler, includes, original.replace(old, new), folder, f"change{number}")
            status, output = check(altered)
            if status != 1 or expected not in output:
                failures.append(f"{what}: expected status 1 and \"{expected}\", got status {status}:\n{output}")

    for failure in failures:
        print(f"check_catches_changes: {failure}")
    if failures:
        return 1
    print(f"check_catches_changes: each of {len(CHANGES)} changes to Vantrel.rc was caught")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
