// orvolog-format's configured product short names, for the shell
// completions of --product.
#ifndef ORVOLOG_TOOL_PRODUCT_NAMES_H
#define ORVOLOG_TOOL_PRODUCT_NAMES_H

#include "options.h"

namespace orvolog::tool {

// Prints, one a line and each once, the short names that --product takes
// from the configuration the run would read (--config, else the one
// ORVOLOG_CONFIG names): each product's, then each PRODUCT:ORIGINATOR
// pair. Nothing without a configuration. The exit status: 0, or 2 when the
// configuration cannot be read (its fault on standard error).
int printProductNames(const Options &options);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_PRODUCT_NAMES_H
