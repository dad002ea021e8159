#pragma once
#include "FileSystem.h"

namespace vantrel {

// An output that keeps nothing and never fails: for walking an extraction
// without storing it (the fuzz target, tests).
class DiscardingOutputFile : public OutputFile {
public:
    bool Write(const uint8_t*, size_t) override { return true; }
    bool Flush() override { return true; }
    bool Close() override { return true; }
};

} // namespace vantrel
