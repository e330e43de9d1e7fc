#pragma once
// runtime_core: the transform and hierarchy core.
//   transform.h  Transform, its lenient reader, writer and schema, and the
//                local transform from a world matrix
//   hierarchy.h  parent-first order of an object hierarchy

#include "corvalen/runtime_core/hierarchy.h"  // IWYU pragma: export
#include "corvalen/runtime_core/transform.h"  // IWYU pragma: export
