"""The Win32 numbers the resource tables are written in, under their system names."""

# Resource types
RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION = 3, 5, 6, 14, 16

# Languages (primary language English)
LANG_ENGLISH_US = 1033
LANG_ENGLISH_UK = 2057

# Window styles
WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000

# Extended window styles
WS_EX_APPWINDOW = 0x00040000

# Dialog styles
DS_SETFONT = 0x0040
DS_MODALFRAME = 0x0080
DS_3DLOOK = 0x0004
DS_CENTER = 0x0800

# Control styles
BS_PUSHBUTTON = 0x0000
BS_DEFPUSHBUTTON = 0x0001
BS_GROUPBOX = 0x0007
ES_AUTOHSCROLL = 0x0080
ES_READONLY = 0x0800
SS_LEFT = 0x0000
SS_CENTER = 0x0001
SS_ICON = 0x0003
SS_NOPREFIX = 0x0080
PBS_SMOOTH = 0x0001

# Version record
VOS__WINDOWS32 = 0x00000004
VFT_APP = 0x00000001
VFT2_UNKNOWN = 0x00000000
VS_FFI_FILEFLAGSMASK = 0x0000003F

# Predefined window classes, by the ordinal a template may name them with
CONTROL_CLASS_ORDINALS = {0x80: "Button", 0x81: "Edit", 0x82: "Static",
                          0x83: "ListBox", 0x84: "ScrollBar", 0x85: "ComboBox"}
PROGRESS_CLASS = "msctls_progress32"
