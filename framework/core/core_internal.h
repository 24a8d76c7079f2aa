// Internals shared by the stand-in core's source files: the test counters
// and the core's own folder.
#ifndef ORVOLOG_CORE_INTERNAL_H
#define ORVOLOG_CORE_INTERNAL_H

#include <cstddef>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace orvolog::core {

void countCall(orvoLogCounter counter);

// The folder of the core's own library file (dladdr on POSIX,
// GetModuleFileNameW on Windows), without a trailing separator, in folder
// (capacity bytes); false when it cannot be told or does not fit.
bool ownFolder(char *folder, size_t capacity);

}  // namespace orvolog::core

#endif  // ORVOLOG_CORE_INTERNAL_H
