#pragma once
#include "core/plan/LayoutPlanner.h"

namespace vantrel {

// The build's own layout: the header, boot.bin, bi2.bin, the apploader,
// main.dol, the FST and its name table front to back, then every file in FST
// order from the next cluster boundary (ComputeLayout), the header's and
// boot.bin's fields patched to match and every file's offset placed.
// Refused: a layout whose fields would not fit their 32 bits.
Result<PlannedPartition> PlanOwnLayout(PlanInputs inputs);

class OwnLayout : public LayoutPlanner {
public:
    Result<PlannedPartition> Plan(PlanInputs inputs, PlanServices&) const override
    {
        return PlanOwnLayout(std::move(inputs));
    }
};

} // namespace vantrel
