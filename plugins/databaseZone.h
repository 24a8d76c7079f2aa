// The sample localization library's zones by name: an ICU time zone whose
// rules are a zone of the time-zone database, as the zones library reads it
// for the logging core, the formatting library and the tool (on Linux the
// system's database, TZDIR honoured; on Windows the rules shipped beside the
// library). A catalog's dates and times so follow the same rules as the
// time of the line they are part of, at every instant, and every zone of
// the database is known, however much newer than ICU's own zone data.
#ifndef ORVOSAMPLE_DATABASE_ZONE_H
#define ORVOSAMPLE_DATABASE_ZONE_H

#include <memory>

#include <unicode/timezone.h>

namespace orvosample {

// The zone of a database name ("America/Ciudad_Juarez"), the name its ICU
// id; null when the database holds no such zone. Its copies (ICU clones a
// zone for every calendar and every date it formats) share the zone the
// process keeps, so a clone costs what a small object costs.
std::unique_ptr<icu::TimeZone> databaseZone(const char *name);

}  // namespace orvosample

#endif  // ORVOSAMPLE_DATABASE_ZONE_H
