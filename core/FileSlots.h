#pragma once
#include "core/FstTable.h"
#include "core/Result.h"

namespace vantrel {

// Whether the files' data stretches (their exact lengths) lie apart: two may
// touch, and two may be the same stretch (one slot shared by duplicate
// files, as other tools write them), but none may partly overlap or lie
// inside another. The failure names the first pair found, by their data
// offsets. Sorts the files once.
Status CheckFileSlotsApart(const FstTable& table);

} // namespace vantrel
