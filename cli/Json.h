#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantrel::cli {

using Json = nlohmann::ordered_json;

// Text as JSON holds it: UTF-8 stays as it is; a byte that is not part of
// valid UTF-8 becomes the code point of the same number, so nothing is lost.
std::string JsonText(std::string_view text);

// `json` as the commands print it: indented, with the C1 controls in its
// strings as \u escapes, which JSON readers take as the same characters and
// terminals show as text.
std::string PrintedJson(const Json& json);

} // namespace vantrel::cli
