"""The resources Vantrel.exe is built to: every dialog template with every
control in template order, the icon group, the string table, the version
record and the manifest's settings, each in its resource language.
Dimensions are in dialog units."""
from dataclasses import replace

from byte_reader import Ordinal
from compare import NonEmptyText
from dialog_template import Control, Dialog, Font
from icon_group import IconGroup, IconImage
from string_table import StringEntry
from version_record import VersionRecord
from win32_values import (
    CREATEPROCESS_MANIFEST_RESOURCE_ID,
    BS_DEFPUSHBUTTON, BS_GROUPBOX, BS_PUSHBUTTON, DS_3DLOOK, DS_CENTER, DS_MODALFRAME, DS_SETFONT,
    ES_AUTOHSCROLL, ES_READONLY, LANG_ENGLISH_UK, LANG_ENGLISH_US, PBS_SMOOTH, PROGRESS_CLASS, SS_CENTER,
    SS_ICON, SS_LEFT, SS_NOPREFIX, VFT2_UNKNOWN, VFT_APP, VOS__WINDOWS32, VS_FFI_FILEFLAGSMASK, WS_BORDER,
    WS_CAPTION, WS_CHILD, WS_EX_APPWINDOW, WS_GROUP, WS_POPUP, WS_SYSMENU, WS_TABSTOP, WS_VISIBLE)

# Identifiers (ui/res/resource.h, framework/FrameworkIds.h)
IDOK = 1
IDC_STATIC = -1
IDD_ABOUTBOX, IDS_ABOUTBOX, IDD_MAIN_DIALOG = 100, 101, 102
IDR_MAINFRAME, IDD_PROGRESS = 128, 129
IDC_BROWSE_PARTITION, IDC_BROWSE_APPLOADER, IDC_BROWSE_DOL, IDC_BROWSE_SOURCE = 1000, 1001, 1002, 1003
IDC_PARTITION_PATH, IDC_APPLOADER_PATH, IDC_DOL_PATH, IDC_SOURCE_DIR = 1004, 1005, 1006, 1007
IDC_BUILD, IDC_BROWSE_BOOT, IDC_BOOT_PATH, IDC_BI2_PATH, IDC_BROWSE_BI2 = 1008, 1009, 1010, 1011, 1012
IDC_PROGRESS_TEXT, IDC_PROGRESS_BAR, IDC_PROGRESS_CANCEL = 1011, 1012, 1013
IDS_APP_HELP = 0xE146
VERSION_RECORD_ID = 1

DIALOG_FONT = "MS Sans Serif"
DEFAULT_CHARSET = 1
SHOWN = WS_CHILD | WS_VISIBLE  # every control


def edit(id_, x, y, width, height, style):
    return Control("Edit", id_, "", x, y, width, height, SHOWN | style)


def button(id_, text, x, y, width, height, style):
    return Control("Button", id_, text, x, y, width, height, SHOWN | style)


def static(id_, text, x, y, width, height, style):
    return Control("Static", id_, text, x, y, width, height, SHOWN | style)


def with_help_ids(controls):
    """The extended form gives every control a help id: none here (0)."""
    return [replace(control, help_id=0) for control in controls]


PATH_FIELD = WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL
BROWSE = BS_PUSHBUTTON | WS_TABSTOP

MAIN_DIALOG = Dialog(
    language=LANG_ENGLISH_UK, extended=True, help_id=0,
    style=WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT,  # 0x90C80040
    extended_style=WS_EX_APPWINDOW,
    x=0, y=0, width=253, height=268,
    caption="Wii Vantrel v1.1",
    font=Font(8, DIALOG_FONT, weight=0, italic=False, charset=DEFAULT_CHARSET),
    controls=with_help_ids([
        edit(IDC_PARTITION_PATH, 8, 24, 217, 13, PATH_FIELD),
        button(IDC_BROWSE_PARTITION, "...", 226, 24, 14, 14, BROWSE),
        edit(IDC_APPLOADER_PATH, 8, 67, 217, 13, PATH_FIELD),
        button(IDC_BROWSE_APPLOADER, "...", 226, 66, 14, 14, BROWSE),
        edit(IDC_BOOT_PATH, 8, 105, 217, 14, PATH_FIELD),
        button(IDC_BROWSE_BOOT, "...", 226, 105, 14, 14, BROWSE),
        edit(IDC_BI2_PATH, 8, 145, 217, 14, PATH_FIELD),
        button(IDC_BROWSE_BI2, "...", 226, 145, 14, 14, BROWSE),
        edit(IDC_DOL_PATH, 8, 178, 217, 13, PATH_FIELD),
        button(IDC_BROWSE_DOL, "...", 226, 178, 14, 14, BROWSE),
        edit(IDC_SOURCE_DIR, 8, 219, 217, 13, PATH_FIELD),
        button(IDC_BROWSE_SOURCE, "...", 226, 218, 14, 14, BROWSE),
        button(IDC_BUILD, "Build", 7, 247, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
        button(IDOK, "Exit", 196, 247, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
        button(IDC_STATIC, "Partition bin", 7, 9, 239, 39, BS_GROUPBOX),
        button(IDC_STATIC, "Apploader", 6, 49, 239, 39, BS_GROUPBOX),
        button(IDC_STATIC, "Main.dol", 6, 162, 239, 39, BS_GROUPBOX),
        button(IDC_STATIC, "Source File Directory", 7, 204, 239, 39, BS_GROUPBOX),
        button(IDC_STATIC, "Boot.bin", 6, 89, 239, 37, BS_GROUPBOX),
        button(IDC_STATIC, "BI2.bin", 6, 126, 239, 37, BS_GROUPBOX),
    ]))

ABOUT_BOX = Dialog(
    language=LANG_ENGLISH_UK, extended=False,
    style=WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,  # 0x80C800C0
    extended_style=0,
    x=0, y=0, width=235, height=55,
    caption="About Vantrel",
    font=Font(8, DIALOG_FONT),
    controls=[
        static(IDC_STATIC, Ordinal(IDR_MAINFRAME), 11, 17, 20, 20, SS_ICON),
        static(IDC_STATIC, "A Wii Vantrel Version 1.1", 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP),
        static(IDC_STATIC, NonEmptyText(), 40, 25, 119, 8, SS_LEFT | WS_GROUP),
        button(IDOK, "OK", 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP),
    ])

PROGRESS_WINDOW = Dialog(
    language=LANG_ENGLISH_UK, extended=False,
    style=WS_POPUP | WS_BORDER | DS_CENTER | DS_SETFONT | DS_3DLOOK,  # 0x80800844
    extended_style=0,
    x=0, y=0, width=187, height=79,
    caption="",
    font=Font(8, DIALOG_FONT),
    controls=[
        button(IDC_PROGRESS_CANCEL, "Cancel", 71, 58, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
        static(IDC_PROGRESS_TEXT, "Saving data file", 7, 7, 173, 18, SS_CENTER | WS_GROUP),
        Control(PROGRESS_CLASS, IDC_PROGRESS_BAR, "Progress1", 7, 30, 173, 18, SHOWN | WS_BORDER | PBS_SMOOTH),
    ])

# 16 colours, 4 bits per pixel
MAIN_ICON = IconGroup(LANG_ENGLISH_UK, [
    IconImage(LANG_ENGLISH_UK, 32, 32, colours=16, bits_per_pixel=4),
    IconImage(LANG_ENGLISH_UK, 16, 16, colours=16, bits_per_pixel=4),
])

VERSION = VersionRecord(
    language=LANG_ENGLISH_UK,
    file_version="1.1.0.0", product_version="1.1.0.0",
    file_flags_mask=VS_FFI_FILEFLAGSMASK, file_flags=0,
    file_os=VOS__WINDOWS32, file_type=VFT_APP, file_subtype=VFT2_UNKNOWN, file_date=0,
    string_blocks={
        "080904b0": {  # English (United Kingdom), Unicode
            "CompanyName": "",
            "FileDescription": "Vantrel MFC Application",
            "FileVersion": "1.1",
            "InternalName": "Vantrel",
            "OriginalFilename": "Vantrel.EXE",
            "PrivateBuild": "",
            "ProductName": "Vantrel Application",
            "ProductVersion": "1.1",
        },
    },
    translations=[(0x0809, 0x04B0)])

EXPECTED_RESOURCES = {
    ("dialog", IDD_MAIN_DIALOG): MAIN_DIALOG,
    ("dialog", IDD_ABOUTBOX): ABOUT_BOX,
    ("dialog", IDD_PROGRESS): PROGRESS_WINDOW,
    ("icon group", IDR_MAINFRAME): MAIN_ICON,
    ("string", IDS_ABOUTBOX): StringEntry(LANG_ENGLISH_US, "&About Vantrel..."),  # the system-menu item
    ("string", IDS_APP_HELP): StringEntry(LANG_ENGLISH_UK, NonEmptyText()),  # what F1 shows
    ("version", VERSION_RECORD_ID): VERSION,
    # The process's ANSI code page is UTF-8 (README: names beyond ASCII). It
    # comes before any LANGUAGE statement: the resource compiler's default.
    ("manifest", CREATEPROCESS_MANIFEST_RESOURCE_ID): {"language": LANG_ENGLISH_US, "activeCodePage": "UTF-8"},
}
