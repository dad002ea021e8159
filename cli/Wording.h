#pragma once
#include <string>
#include <string_view>

namespace vantrel::cli {

// A text of the build or the readers as the command line says it. Their
// texts are the Windows program's, where an input that cannot be opened is
// named by its label and then its path ("Cannot open main.dol C:\x\main.dol:
// why"). On a command line the path is often just the input's own name
// (`--dol main.dol`), which would then read twice: such a text names the
// path once ("Cannot open main.dol: why"). Every other text is as it is.
std::string CommandLineText(std::string_view text);

} // namespace vantrel::cli
