#include "Json.h"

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

// `json` dumped with `indent` (-1: on one line). Text is made valid UTF-8
// by JsonText where it can hold anything; should any other text not be, its
// bad bytes become U+FFFD rather than end the program.
std::string Dumped(const Json& json, int indent)
{
    return EscapeC1(json.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// `json` as PrintJson prints it, each line after the first indented by
// `indent` more spaces (a value inside an object printed in pieces).
std::string Printed(const Json& json, size_t indent)
{
    std::string text = Dumped(json, 2);
    const std::string margin(indent, ' ');
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, margin);
    return text;
}

} // namespace

Json JsonObject(int schemaVersion, std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json object = Json::object();
    object["schema"] = schemaVersion;
    for (const auto& [name, value] : fields)
        object[name] = value;
    return object;
}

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

void PrintJson(std::FILE* to, const Json& json)
{
    std::fprintf(to, "%s\n", Printed(json, 0).c_str());
}

JsonPrinter::JsonPrinter(std::FILE* to, int schemaVersion) : to_(to)
{
    std::fprintf(to_, "{\n  \"schema\": %d", schemaVersion);
}

void JsonPrinter::Name(const char* name)
{
    std::fprintf(to_, ",\n  %s: ", Json(name).dump().c_str());
}

void JsonPrinter::Field(const char* name, const Json& value)
{
    Name(name);
    std::fputs(Printed(value, 2).c_str(), to_);
}

void JsonPrinter::OpenArray(const char* name)
{
    Name(name);
    std::fputs("[", to_);
    firstElement_ = true;
}

void JsonPrinter::Element(const Json& value)
{
    std::fprintf(to_, "%s\n    %s", firstElement_ ? "" : ",", Dumped(value, -1).c_str());
    firstElement_ = false;
}

void JsonPrinter::CloseArray()
{
    std::fputs(firstElement_ ? "]" : "\n  ]", to_);
}

void JsonPrinter::Close()
{
    std::fputs("\n}\n", to_);
}

} // namespace vantrel::cli
