// Internals shared by the stand-in core's source files: the test counters.
#ifndef ORVOLOG_CORE_INTERNAL_H
#define ORVOLOG_CORE_INTERNAL_H

#include "orvoLogHost.h"

namespace orvolog::core {

void countCall(orvoLogCounter counter);

}  // namespace orvolog::core

#endif  // ORVOLOG_CORE_INTERNAL_H
