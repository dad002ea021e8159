#pragma once
#include "core/system/FileSystem.h"

namespace vantrel {

// An output that keeps nothing and never fails: for walking an extraction
// without storing it (the fuzz target, tests).
class DiscardingOutputFile : public OutputFile {
public:
    Status Write(const uint8_t*, size_t) override { return {}; }
    Status Flush() override { return {}; }
    Status Close() override { return {}; }
};

} // namespace vantrel
