// Copying what defines an index from one definition slot to another.
#pragma once

#include "engine/core/index_file.h"

namespace vedrix {

// Takes what defines the index from `From` into `Slot` (name, key size and
// layout, flags, fields) and marks the slot unchanged; the slot's
// foreign-key fields and repair mark stay as they are.
void TakeIndexDefinition(TIndexDefinition& Slot, const TIndexDefinition& From);

}  // namespace vedrix
