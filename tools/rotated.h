// orvolog-format's rotated files (--rotated): the older files that a log
// rotation (logrotate) leaves beside a log, found by their names and read
// oldest first.
#ifndef ORVOLOG_TOOL_ROTATED_H
#define ORVOLOG_TOOL_ROTATED_H

#include <string>
#include <vector>

namespace orvolog::tool {

// Which of names (the entries of a file's folder) are the rotated siblings
// of the file whose name is base, oldest first. A sibling's name is base
// followed by
//   .N     numbered, as logrotate names them by default: N is 1 to 9 digits
//          (0 too, for `start 0`); the higher N, the older;
//   -DATE  dated, as logrotate's dateext names them: DATE is YYYYMMDD,
//          with HH, HHMM or HHMMSS after it or not (8, 10, 12 or 14
//          digits), or YYYY-MM-DD, either followed by -SECONDS (digits,
//          dateformat's %s) or not; the earlier, the older: a date without
//          a time counts as midnight, and SECONDS orders the siblings of
//          one date (none first);
// either with .gz, .zst, .xz or .bz2 after it or not (only these suffixes
// are part of a sibling's name; what a file holds is told by its first
// bytes, whatever its suffix). When both kinds are there (the rotation was
// changed to dated names), the numbered siblings come first, oldest first,
// then the dated ones: dated names are the newer. Siblings of the same
// number or date (FILE.1 and FILE.1.gz) come in the order of their names,
// bytewise. Any other name is no sibling (FILE.1.old, FILE.gz, FILE.lz4).
std::vector<std::string> rotationOrder(const std::string &base, const std::vector<std::string> &names);

// The rotated siblings of file (rotationOrder of the entries of its folder
// that are no folders), each named as file is with its own ending: for
// logs/app.log, logs/app.log.2.gz. None for standard input, nor when the
// folder cannot be read.
std::vector<std::string> rotatedSiblings(const std::string &file);

// names with each one's rotated siblings just before it (--rotated).
std::vector<std::string> withRotatedSiblings(const std::vector<std::string> &names);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_ROTATED_H
