#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// `directory` + `separator` + `name`, with no doubled separator when
// `directory` already ends in one; `name` alone when `directory` is empty.
inline std::string JoinPath(std::string_view directory, std::string_view name, char separator = '/')
{
    std::string path(directory);
    if (!path.empty() && path.back() != separator)
        path += separator;
    path += name;
    return path;
}

} // namespace vantrel
