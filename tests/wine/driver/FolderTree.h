#pragma once
#include <string>

#include <windows.h>

namespace driver {

// Selects `path` ("Z:\dir\sub") in the tree of a folder browser that belongs to
// another process: finds the drive item ("... (Z:)"), then expands and
// descends one name at a time. Item texts are read through memory allocated
// in the browser's process, where the tree view reads and writes them.
// False, with `problem` set, when a part of the path is not in the tree.
bool SelectFolder(HWND tree, const std::string& path, std::string& problem);

} // namespace driver
