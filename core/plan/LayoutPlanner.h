#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/Result.h"
#include "core/plan/KeptLayoutReport.h"
#include "core/plan/PartitionPlan.h"
#include "core/plan/SizedTree.h"
#include "core/plan/TreePaths.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// What a planner lays out: the tree the sizing pass made, and the other
// pieces as the build measured and read them.
struct PlanInputs {
    SizedTree tree;
    uint64_t rawNamesSize = 0; // the tree's names, every NUL included
    uint64_t dataSize = 0;     // the tree's file slots in all
    uint64_t apploaderSize = 0;
    uint64_t dolSize = 0;
    std::vector<uint8_t> header; // the partition header as read
    std::vector<uint8_t> boot;   // boot.bin as read
};

// A plan, and what a kept layout changed (none for the build's own layout).
struct PlannedPartition {
    PartitionPlan plan;
    std::shared_ptr<const KeptLayoutReport> kept;
};

// Whether two files of the tree, by index, hold the same bytes.
using SameData = std::function<Result<bool>(uint32_t a, uint32_t b)>;

// What a planner may ask of the build beyond its inputs.
struct PlanServices {
    FileSystem& files;
    TreePaths& paths; // of the tree
    SameData sameData;
};

// Lays out a partition image: the build's own layout, or one it keeps.
class LayoutPlanner {
public:
    virtual ~LayoutPlanner() = default;
    virtual Result<PlannedPartition> Plan(PlanInputs inputs, PlanServices& services) const = 0;
};

} // namespace vantrel
