/*
 * Only the exact value "off" turns read-ahead off; any other or unset value keeps the defaults.
 */
#include "ReadAhead.h"

#include <cstdlib>
#include <cstring>

namespace vantrel {

ReadAhead ReadAheadFromEnvironment()
{
    const char* setting = std::getenv("VANTREL_READ_AHEAD");
    if (setting && std::strcmp(setting, "off") == 0)
        return ReadAhead::Off();
    return ReadAhead{};
}

} // namespace vantrel
