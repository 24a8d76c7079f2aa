// Log records as JSON objects, one a line, made into the core's log
// messages. Every member is optional but "type"; unknown members are ignored.
// The first member of the wrong type or out of range ends the record with a
// message that names the member. Of a name given more than once in an
// object the last member counts, at every level, as for most JSON readers;
// so the merge's time and the JSON form's echo (output_forms.h) agree with
// the line.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include <simdjson.h>

#include "quote.h"
#include "records.h"
#include "lines.h"
#include "text.h"

namespace orvolog::tool {

static_assert(simdjson::SIMDJSON_PADDING <= kLinePadding, "the parser reads past a line's end");

namespace {

// The logging bundle's audit table holds the audit numbers 1 to this.
constexpr uint32_t kAuditNumbers = 12;

// After a line longer than this the parser is made anew, so that the
// memory of a huge line goes back to the system.
constexpr size_t kKeptParserCapacity = 4 * kLineBufferSize;

using simdjson::dom::element;
using simdjson::dom::element_type;

// What is wrong with a record; ends its reading.
struct RecordFault {
    std::string what;
};

// Where a value of a record is, as a message names it ("lis.args[1].utf8");
// made into text only when the value is wrong, so that a good record costs
// no text.
struct Place {
    std::string_view member;
    std::string_view part;  // ".id", ".args", or none
    long index = -1;        // of an argument, or -1
    std::string_view kind;  // the argument's kind, or none

    std::string text() const {
        std::string shown = std::string(member) + std::string(part);
        if (index >= 0) shown += "[" + std::to_string(index) + "]";
        if (!kind.empty()) shown += "." + std::string(kind);
        return shown;
    }
};

// A fault that quotes a member's text quotes it in library text (text.h),
// as messages are written, so that it is cut between its characters
// (quote.h).
[[noreturn]] void fail(const Place &place, const std::string &what) {
    throw RecordFault{"member \"" + place.text() + "\": " + what};
}

// A core or LIS call that failed on a well-formed value can only have run
// out of memory, which ends the run (as every allocation that fails does).
void check(int status) {
    if (status != 0) throw std::bad_alloc();
}

// A parse that failed for want of memory ends the run too; any other
// failure is the line's.
simdjson::error_code parsed(simdjson::error_code fault) {
    if (fault == simdjson::MEMALLOC) throw std::bad_alloc();
    return fault;
}

[[noreturn]] void outOfRange(const Place &place, const std::string &number, int64_t min, int64_t max) {
    fail(place, number + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
}

int64_t integer(element value, const Place &place, int64_t min, int64_t max) {
    switch (value.type()) {
    case element_type::INT64: {
        const int64_t number = value.get_int64().value_unsafe();
        if (number < min || number > max) outOfRange(place, std::to_string(number), min, max);
        return number;
    }
    case element_type::UINT64:  // above INT64_MAX, and so above every max here
        outOfRange(place, std::to_string(value.get_uint64().value_unsafe()), min, max);
    default:
        fail(place, "expected an integer");
    }
}

// The value of the last member of the object with the name (the one that
// counts); false when it has none.
bool lastMember(simdjson::dom::object object, std::string_view name, element *value) {
    bool found = false;
    for (const simdjson::dom::key_value_pair member : object) {
        if (member.key != name) continue;
        *value = member.value;
        found = true;
    }
    return found;
}

// A string member as the parser holds it: NUL-terminated, in place.
const char *utf8Text(element value, const Place &place) {
    if (value.type() != element_type::STRING) fail(place, "expected a string");
    const std::string_view text = value.get_string().value_unsafe();
    if (text.find('\0') != std::string_view::npos) fail(place, "holds a NUL character");
    return value.get_c_str().value_unsafe();
}

// A wide text of a UTF-8 text that the JSON parser has validated, decoded
// in one pass; where wchar_t is 16 bits, characters beyond the BMP become
// surrogate pairs. Never more wide characters than bytes.
std::wstring wideText(std::string_view utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (sizeof(wchar_t) == 2 && point > 0xFFFF) {
            wide.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(point));
        }
    }
    return wide;
}

// A string member in library text: as the parser holds it where library
// text is UTF-8, else converted into storage.
const char *libraryText(element value, const Place &place, std::string *storage) {
    const char *utf8 = utf8Text(value, place);
    if (libraryTextIsUtf8()) return utf8;
    *storage = libraryTextFromUtf8(utf8);
    return storage->c_str();
}

// Calls use with a string member in library text.
template <typename Use>
void withLibraryText(element value, const Place &place, Use use) {
    std::string storage;
    use(libraryText(value, place, &storage));
}

// ---- Members --------------------------------------------------------------

// A message being read from its members. The attribution goes to the
// message type's own who text once every member is read, as the type may
// come after it.
struct Building {
    LogMessage *m;
    Record *record;             // its view and text id, filled as the members are read
    const char *who = nullptr;  // library text: in the parser, or in whoText
    std::string whoText;
};

// A type by its name (record_view.h keeps the one table of them) or number.
void setType(Building &b, element value, const Place &place) {
    if (value.type() == element_type::STRING) {
        const std::string_view name = value.get_string().value_unsafe();
        int32_t type = 0;
        for (; !typeName(type).empty(); ++type) {
            if (typeName(type) != name) continue;
            b.record->view.type = type;
            return check(orvoLogSetMsgType(b.m, type));
        }
        std::string known;
        for (type = 0; !typeName(type).empty(); ++type) known += std::string(typeName(type)) + ", ";
        fail(place, "unknown type name " + quotedValue(libraryTextFromUtf8(name)) + " (" + known + "or 0 to 5)");
    }
    if (value.type() != element_type::INT64 && value.type() != element_type::UINT64)
        fail(place, "expected a type name or an integer 0 to 5");
    b.record->view.type = static_cast<int32_t>(integer(value, place, 0, ORVOLOG_MSG_UNLABELLED));
    check(orvoLogSetMsgType(b.m, b.record->view.type));
}

void setTime(Building &b, element value, const Place &place) {
    b.record->view.time = integer(value, place, INT64_MIN, INT64_MAX);
    check(orvoLogSetMsgTimestamp(b.m, *b.record->view.time));
}

template <int (*Set)(LogMessage *, uint32_t)>
void setUnsigned32(Building &b, element value, const Place &place) {
    check(Set(b.m, static_cast<uint32_t>(integer(value, place, 0, UINT32_MAX))));
}

int32_t signed32(element value, const Place &place) {
    return static_cast<int32_t>(integer(value, place, INT32_MIN, INT32_MAX));
}

// The members the view holds too.
template <int (*Set)(LogMessage *, uint32_t), std::optional<uint32_t> RecordView::*Seen>
void setViewedUnsigned32(Building &b, element value, const Place &place) {
    b.record->view.*Seen = static_cast<uint32_t>(integer(value, place, 0, UINT32_MAX));
    check(Set(b.m, *(b.record->view.*Seen)));
}

void setSeverity(Building &b, element value, const Place &place) {
    b.record->view.severity = signed32(value, place);
    check(orvoLogSetMsgAppAttrSeverity(b.m, *b.record->view.severity));
}

void setAuditOutcome(Building &b, element value, const Place &place) {
    b.record->view.auditOutcome = signed32(value, place);
    check(orvoLogSetMsgAuditOutcome(b.m, b.record->view.auditOutcome));
}

template <int (*Set)(LogMessage *, const char *)>
void setText(Building &b, element value, const Place &place) {
    withLibraryText(value, place, [&](const char *text) { check(Set(b.m, text)); });
}

// The level is the debug or the diagnostic level, whichever the message
// type reads.
void setLevel(Building &b, element value, const Place &place) {
    const int32_t level = signed32(value, place);
    check(orvoLogSetMsgDebugLevel(b.m, level));
    check(orvoLogSetMsgDiagLevel(b.m, level));
}

// The who text, kept for the attribution of whichever type the message has.
void setWho(Building &b, element value, const Place &place) {
    b.who = libraryText(value, place, &b.whoText);
}

// The attribution of the message's type; the other types have none.
void setTypeWho(const Building &b) {
    if (b.who == nullptr) return;
    switch (b.record->view.type) {
    case ORVOLOG_MSG_DEBUG: return check(orvoLogSetMsgDebugAttrWho(b.m, b.who));
    case ORVOLOG_MSG_DIAGNOSTIC: return check(orvoLogSetMsgDiagAttrWho(b.m, b.who));
    case ORVOLOG_MSG_APPLICATION: return check(orvoLogSetMsgAppAttrWho(b.m, b.who));
    default: return;
    }
}

// One LIS argument: an object with one member that names its kind.
void addLisArg(LIS *lis, element value, const Place &place) {
    constexpr char kKinds[] = "an object with one member \"utf8\", \"native\", \"wide\", \"int\" or \"double\"";
    if (value.type() != element_type::OBJECT) fail(place, std::string("expected ") + kKinds);
    const simdjson::dom::object arg = value.get_object().value_unsafe();
    if (arg.size() != 1) fail(place, std::string("expected ") + kKinds);
    const simdjson::dom::key_value_pair member = *arg.begin();
    const Place inner{place.member, place.part, place.index, member.key};
    if (member.key == "utf8") {
        check(orvoLisAddUtf8String(lis, utf8Text(member.value, inner)));
    } else if (member.key == "native") {
        withLibraryText(member.value, inner, [&](const char *text) { check(orvoLisAddNativeString(lis, text)); });
    } else if (member.key == "wide") {
        check(orvoLisAddWString(lis, wideText(utf8Text(member.value, inner)).c_str()));
    } else if (member.key == "int") {
        check(orvoLisAddInt64(lis, integer(member.value, inner, INT64_MIN, INT64_MAX)));
    } else if (member.key == "double") {
        double number = 0;
        if (member.value.get_double().get(number) != simdjson::SUCCESS) fail(inner, "expected a number");
        check(orvoLisAddDouble(lis, number));
    } else {
        fail(place, "unknown argument kind " + quotedValue(libraryTextFromUtf8(member.key)) + "; expected " + kKinds);
    }
}

struct LisDeleter {
    void operator()(LIS *lis) const { orvoLisDestroy(lis); }
};

void setLis(Building &b, element value, const Place &place) {
    if (value.type() != element_type::OBJECT) fail(place, "expected an object with \"id\" and \"args\"");
    // Both members found in one pass over the object, the last of each name
    // counting.
    const simdjson::dom::object object = value.get_object().value_unsafe();
    element id, args;
    bool hasId = false, hasArgs = false;
    for (const simdjson::dom::key_value_pair member : object) {
        if (member.key == "id") {
            id = member.value;
            hasId = true;
        } else if (member.key == "args") {
            args = member.value;
            hasArgs = true;
        }
    }
    if (!hasId) fail(place, "lacks \"id\"");
    const auto textId = static_cast<uint32_t>(integer(id, Place{place.member, ".id", -1, {}}, 0, UINT32_MAX));
    std::unique_ptr<LIS, LisDeleter> lis(orvoLisCreate(textId));
    if (!lis) check(ORVOLOG_E_NO_MEMORY);
    if (hasArgs) {
        const Place argsPlace{place.member, ".args", -1, {}};
        if (args.type() != element_type::ARRAY) fail(argsPlace, "expected an array");
        const simdjson::dom::array list = args.get_array().value_unsafe();
        long index = 0;
        for (element arg : list) addLisArg(lis.get(), arg, Place{place.member, argsPlace.part, index++, {}});
    }
    check(orvoLogSetMsgLis(b.m, lis.get()));
    lis.release();  // the message owns it now
    b.record->textId = textId;
}

struct Member {
    std::string_view name;
    void (*set)(Building &, element, const Place &);
};

constexpr Member kMembers[] = {
    {"type", setType},
    {"time", setTime},
    {"product", setViewedUnsigned32<orvoLogSetMsgProductId, &RecordView::product>},
    {"originator", setViewedUnsigned32<orvoLogSetMsgOriginatorId, &RecordView::originator>},
    {"pid", setUnsigned32<orvoLogSetMsgPid>},
    {"tid", setUnsigned32<orvoLogSetMsgTid>},
    {"fid", setUnsigned32<orvoLogSetMsgFid>},
    {"context", setUnsigned32<orvoLogSetMsgContextToken>},
    {"level", setLevel},
    {"severity", setSeverity},
    {"context_attr", setText<orvoLogSetMsgContextAttrToken>},
    {"who", setWho},
    {"text", setText<orvoLogSetMsgText>},
    {"default_text", setText<orvoLogSetMsgDefaultText>},
    {"lis", setLis},
    {"audit_who", setText<orvoLogSetMsgAuditWho>},
    {"audit_outcome", setAuditOutcome},
};

// Where a name is looked up in kMemberSlots: its length and its first two
// bytes (every name has three or more) tell the known names apart.
constexpr size_t kMemberSlotCount = 64;
constexpr size_t memberSlot(std::string_view name) {
    return (name.size() + static_cast<unsigned char>(name[0]) * 2 + static_cast<unsigned char>(name[1]) * 3) %
           kMemberSlotCount;
}

// Each slot's member in kMembers, or -1.
struct MemberSlots {
    int8_t member[kMemberSlotCount];
    bool distinct;  // no two names share a slot, and each is 3 to 16 bytes
};

constexpr MemberSlots memberSlots() {
    MemberSlots slots{{}, true};
    for (int8_t &member : slots.member) member = -1;
    for (size_t k = 0; k < std::size(kMembers); ++k) {
        int8_t &member = slots.member[memberSlot(kMembers[k].name)];
        slots.distinct = slots.distinct && member < 0 && kMembers[k].name.size() >= 3 && kMembers[k].name.size() <= 16;
        member = static_cast<int8_t>(k);
    }
    return slots;
}

constexpr MemberSlots kMemberSlots = memberSlots();
static_assert(kMemberSlots.distinct, "two member names share a slot, or one is not 3 to 16 bytes");

// Whether two texts of one length, 2 to 16 bytes, are the same: their
// first and last Word-sized parts, which overlap and so cover them, compared
// as numbers.
template <typename Word>
bool sameEnds(const char *one, const char *other, size_t length) {
    Word parts[4];
    std::memcpy(&parts[0], one, sizeof(Word));
    std::memcpy(&parts[1], one + length - sizeof(Word), sizeof(Word));
    std::memcpy(&parts[2], other, sizeof(Word));
    std::memcpy(&parts[3], other + length - sizeof(Word), sizeof(Word));
    return ((parts[0] ^ parts[2]) | (parts[1] ^ parts[3])) == 0;
}

bool sameShortText(std::string_view one, std::string_view other) {
    if (one.size() != other.size() || one.size() < 2 || one.size() > 16) return false;
    const size_t length = one.size();
    if (length >= 8) return sameEnds<uint64_t>(one.data(), other.data(), length);
    if (length >= 4) return sameEnds<uint32_t>(one.data(), other.data(), length);
    return sameEnds<uint16_t>(one.data(), other.data(), length);
}

// The member of a name, or null for a name the record does not know.
const Member *findMember(std::string_view key) {
    if (key.size() < 3) return nullptr;
    const int8_t slot = kMemberSlots.member[memberSlot(key)];
    return slot >= 0 && sameShortText(kMembers[slot].name, key) ? &kMembers[slot] : nullptr;
}

// The first well-formed number of a line that no record member can hold (an
// integer beyond 64 bits, or beyond a double's range), described; empty when
// there is none, so the parser's own message stands.
std::string numberFault(std::string_view line) {
    constexpr std::string_view kNumberChars = "0123456789+-.eE";
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {  // pass over a string, escapes and all
            for (++i; i < line.size() && line[i] != '"'; ++i)
                if (line[i] == '\\') ++i;
            continue;
        }
        if (line[i] != '-' && (line[i] < '0' || line[i] > '9')) continue;
        const size_t end = std::min(line.find_first_not_of(kNumberChars, i), line.size());
        const std::string_view number = line.substr(i, end - i);
        i = end - 1;  // the loop steps onto what follows the number
        const bool integral = number.find_first_of(".eE") == std::string_view::npos;
        bool tooLarge = false;
        if (integral) {
            int64_t whole = 0;
            uint64_t positive = 0;
            const char *first = number.data(), *last = first + number.size();
            const auto whole64 = std::from_chars(first, last, whole);
            tooLarge = whole64.ptr == last && whole64.ec == std::errc::result_out_of_range &&
                       (number[0] == '-' || std::from_chars(first, last, positive).ec == std::errc::result_out_of_range);
        } else {
            tooLarge = std::isinf(std::strtod(std::string(number).c_str(), nullptr));
        }
        if (tooLarge) {
            return "the number " + shownValue(number) +
                   " is too large for a record (integers from -2^63 to 2^64-1, others within a double's range)";
        }
    }
    return {};
}

// The line with each ill-formed UTF-8 sequence inside its strings (member
// names too) replaced by U+FFFD, as jq and mlr show such records; the bytes
// outside them as they are, so that those stay the parser's to refuse. The
// parser's padding follows it. False, and *repaired unusable, when its
// strings are all valid.
bool repairStrings(std::string_view line, std::string *repaired) {
    repaired->clear();
    size_t copied = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        const size_t begin = ++i;
        for (; i < line.size() && line[i] != '"'; ++i)
            if (line[i] == '\\') ++i;  // an escape's byte, never an ill-formed one (those are not ASCII)
        const size_t end = std::min(i, line.size());
        const std::string_view inside = line.substr(begin, end - begin);
        if (simdjson::validate_utf8(inside.data(), inside.size())) continue;
        repaired->append(line.data() + copied, begin - copied);
        appendValidUtf8(repaired, inside);
        copied = end;
    }
    if (copied == 0) return false;
    repaired->append(line.substr(copied));
    repaired->append(kLinePadding, '\0');
    return true;
}

// Parses the line, or where it fails for invalid UTF-8 the line with its
// strings repaired (repairStrings); *repairedUtf8 says which counts. A line
// whose invalid bytes lie outside its strings fails as invalid UTF-8.
simdjson::error_code parseRepairing(simdjson::dom::parser &parser, std::string_view line, std::string *repaired,
                                    element *root, bool *repairedUtf8) {
    *repairedUtf8 = false;
    const simdjson::error_code fault = parsed(parser.parse(line.data(), line.size(), false).get(*root));
    if (fault != simdjson::UTF8_ERROR || !repairStrings(line, repaired)) return fault;
    if (parsed(parser.parse(repaired->data(), repaired->size() - kLinePadding, false).get(*root)) != simdjson::SUCCESS)
        return fault;
    *repairedUtf8 = true;
    return simdjson::SUCCESS;
}

bool readMessage(simdjson::dom::parser &parser, std::string_view line, std::string *repaired, Record *record,
                 simdjson::dom::object *members, std::string *error) {
    element root;
    bool repairedUtf8 = false;
    if (const auto fault = parseRepairing(parser, line, repaired, &root, &repairedUtf8); fault != simdjson::SUCCESS) {
        *error = fault == simdjson::NUMBER_ERROR ? numberFault(line) : "";
        if (error->empty()) *error = std::string("not valid JSON: ") + simdjson::error_message(fault);
        return false;
    }
    if (root.type() != element_type::OBJECT) {
        *error = "not a JSON object";
        return false;
    }
    MessagePtr message(orvoLogCreateMessage());
    if (!message) throw std::bad_alloc();
    Record read;
    try {
        const simdjson::dom::object object = root.get_object().value_unsafe();
        bool typed = false;
        Building building{message.get(), &read, nullptr, {}};
        for (const simdjson::dom::key_value_pair member : object) {
            const Member *known = findMember(member.key);
            if (known == nullptr) continue;
            known->set(building, member.value, Place{member.key, {}, -1, {}});
            typed = typed || known->set == setType;
        }
        if (!typed) throw RecordFault{"lacks the member \"type\""};
        setTypeWho(building);
    } catch (const RecordFault &fault) {
        *error = fault.what;
        return false;
    }
    if (read.view.type == ORVOLOG_MSG_AUDIT && read.textId > kAuditNumbers) {
        *error = "member \"lis.id\": unknown audit number " + std::to_string(read.textId) + " (known: 1 to " +
                 std::to_string(kAuditNumbers) + ")";
        return false;
    }
    read.message = std::move(message);
    read.repairedUtf8 = repairedUtf8;
    *members = root.get_object().value_unsafe();
    read.members = members;
    read.membersText = repairedUtf8 ? std::string_view(*repaired).substr(0, repaired->size() - kLinePadding) : line;
    *record = std::move(read);
    return true;
}

}  // namespace

RecordReader::RecordReader()
    : parser_(std::make_unique<simdjson::dom::parser>()), members_(std::make_unique<simdjson::dom::object>()) {}

RecordReader::~RecordReader() = default;

size_t RecordReader::capacity() const { return parser_->capacity(); }

std::optional<int64_t> RecordReader::timeOf(std::string_view line) {
    int64_t time = 0;
    element root, member;
    bool repairedUtf8 = false;
    simdjson::dom::object object;
    const bool timed = parseRepairing(*parser_, line, &repaired_, &root, &repairedUtf8) == simdjson::SUCCESS &&
                       root.get(object) == simdjson::SUCCESS && lastMember(object, "time", &member) &&
                       member.get(time) == simdjson::SUCCESS;
    giveBackLarge();
    return timed ? std::optional<int64_t>(time) : std::nullopt;
}

void RecordReader::giveBackLarge() {
    if (parser_->capacity() > kKeptParserCapacity) parser_ = std::make_unique<simdjson::dom::parser>();
    ::orvolog::tool::giveBackLarge(&repaired_);
}

bool RecordReader::read(std::string_view line, Record *record, std::string *error) {
    giveBackLarge();  // the record read before is done with
    return readMessage(*parser_, line, &repaired_, record, members_.get(), error);
}

}  // namespace orvolog::tool
