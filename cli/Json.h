#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantrel::cli {

using Json = nlohmann::ordered_json;

// The version of each command's JSON: the "schema" field, the first of every
// object a command prints with --json. A command's version changes only when
// a field of its object changes meaning or goes away; a new field leaves it
// as it is. docs/json.md describes every field.
namespace schema {
inline constexpr int kBuild = 1;
inline constexpr int kDisc = 1;
inline constexpr int kInspect = 1;
inline constexpr int kList = 1;
inline constexpr int kExtract = 1;
inline constexpr int kVerify = 1;
inline constexpr int kUpdate = 1;
} // namespace schema

// An object of a command's JSON: its schema version, then `fields` in order.
Json JsonObject(int schemaVersion, std::initializer_list<std::pair<const char*, Json>> fields);

// Text as JSON holds it: UTF-8 stays as it is; a byte that is not part of
// valid UTF-8 becomes the code point of the same number, so nothing is lost.
std::string JsonText(std::string_view text);

// Prints `json` on `to` as the commands print it: indented, with the C1
// controls in its strings as \u escapes, which JSON readers take as the
// same characters and terminals show as text; then a line end.
void PrintJson(std::FILE* to, const Json& json);

// An object printed as it is made, for a listing too large to hold whole
// (every entry of a full FST): its schema version first, then fields in
// turn, and at most one array at a time whose elements are printed one a
// line as they come. Printed as PrintJson prints.
class JsonPrinter {
public:
    JsonPrinter(std::FILE* to, int schemaVersion);
    void Field(const char* name, const Json& value);
    void OpenArray(const char* name);
    void Element(const Json& value);
    void CloseArray();
    // Ends the object, and its line.
    void Close();

private:
    void Name(const char* name);

    std::FILE* to_;
    bool firstElement_ = true;
};

} // namespace vantrel::cli
