#include "Json.h"

#include <cstdio>

#include "ImageCommandSupport.h"

namespace vantrel::cli {

namespace {

// The C1 controls of dumped JSON (in its strings: the rest is ASCII) as \u
// escapes.
std::string EscapeC1(const std::string& json)
{
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        if (IsC1Control(json, i, Utf8Sequence(json, i)) && static_cast<unsigned char>(json[i]) == 0xC2) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(json[++i]));
            out += escape;
        } else {
            out += json[i];
        }
    }
    return out;
}

} // namespace

std::string JsonText(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (const size_t length = Utf8Sequence(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += static_cast<char>(0xC0 | (lead >> 6));
            out += static_cast<char>(0x80 | (lead & 0x3F));
            ++i;
        }
    }
    return out;
}

std::string PrintedJson(const Json& json)
{
    return EscapeC1(json.dump(2));
}

} // namespace vantrel::cli
