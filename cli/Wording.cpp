/*
 * Rewrites a message that names an input which cannot be opened by its label and then its path.
 * When the path is just the label's own name, in any letter case, the name is written once; every
 * other text is returned unchanged.
 */
#include "Wording.h"

#include <algorithm>

#include "core/messages/Messages.h"

namespace vantrel::cli {

namespace {

// Only ASCII A–Z are folded; every other byte must match exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::string CommandLineText(std::string_view text)
{
    for (const std::string_view label : messages::kCannotOpenInputs) {
        // "Cannot open main.dol " + path + (": why"), the path the label's
        // name as the user spelled it ("Partition.bin", "partition.bin").
        const std::string_view name = label.substr(messages::kCannotOpen.size());
        // The label must be followed by a space, so a label that is merely a prefix of a longer
        // name does not match.
        if (!text.starts_with(label) || text.substr(label.size()).substr(0, 1) != " ")
            continue;
        // The path is taken at exactly the name's length, so a longer path such as "main.dol.bak"
        // leaves a rest that does not start with ": " and is rejected.
        const std::string_view path = text.substr(label.size() + 1, name.size());
        const std::string_view rest = text.substr(label.size() + 1 + path.size());
        if (EqualIgnoringCase(path, name) && (rest.empty() || rest.starts_with(": ")))
            return std::string(messages::kCannotOpen) + std::string(path) + std::string(rest);
    }
    return std::string(text);
}

} // namespace vantrel::cli
