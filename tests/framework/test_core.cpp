// The stand-in logging core and LIS library: the results the formatting
// library relies on, and the test hooks themselves.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace orvolog::test {
namespace {

// No instant is passed, so a named zone has one fixed answer, its standard offset: 3600 for
// Berlin. "UTC-12:45" is -(12 * 3600 + 45 * 60) = -45900. The hour may have one digit, as in
// "GMT-8", but a one-digit minute, a missing number and 25 hours are refused.
TEST(TimeZones, NamesAndOffsets) {
    struct Case {
        const char *zone;
        int status;
        int32_t seconds;
    } cases[] = {
        {"UTC", 0, 0}, {"GMT", 0, 0}, {"Z", 0, 0},
        {"UTC+05:30", 0, 19800}, {"GMT-8", 0, -28800}, {"UTC+0530", 0, 19800},
        {"UTC-12:45", 0, -45900}, {"Europe/Berlin", 0, 3600}, {"America/New_York", 0, -18000},
        {"UTC+", 1, 0}, {"UTC+5:3", 1, 0}, {"GMT+25", 1, 0}, {"Mars/Base", 1, 0}, {"", 1, 0},
    };
    for (const Case &c : cases) {
        // The starting value is none of the expected offsets, so a refused name that wrote to the
        // out place, even a 0, would be noticed.
        int32_t seconds = 12345;
        // Any status other than 0 counts as a failure; the table does not fix which one.
        EXPECT_EQ(TimeZoneToOffset(c.zone, &seconds) == 0 ? 0 : 1, c.status) << c.zone;
        EXPECT_EQ(seconds, c.status == 0 ? c.seconds : 12345) << c.zone;
    }
    int32_t seconds = 0;
    EXPECT_NE(TimeZoneToOffset(nullptr, &seconds), 0);
}

TEST(Calendar, BreaksDownWithinYearsOneTo9999) {
    struct tm out{};
    ASSERT_EQ(orvoLogOs_gmtime_r(86400 + 3661, &out), 0);
    EXPECT_EQ(out.tm_mday, 2);
    EXPECT_EQ(out.tm_hour, 1);
    EXPECT_EQ(out.tm_sec, 1);
    out.tm_year = 77;
    EXPECT_NE(orvoLogOs_gmtime_r(253402300800, &out), 0);
    EXPECT_NE(orvoLogOs_localtime_r(INT64_MIN / 1000, &out), 0);
    EXPECT_EQ(out.tm_year, 77);
    // The ends of the 64-bit range, and a minute short of them, overflow
    // nothing on the way (the sanitizer run checks that), in UTC and in a
    // local zone far from it.
    const ScopedTz tz("XYZ-14");
    for (const int64_t seconds : {INT64_MAX, INT64_MAX - 60, INT64_MAX - 86400, INT64_MIN, INT64_MIN + 60,
                                  INT64_MIN + 86400}) {
        EXPECT_NE(orvoLogOs_gmtime_r(seconds, &out), 0) << seconds;
        EXPECT_NE(orvoLogOs_localtime_r(seconds, &out), 0) << seconds;
        EXPECT_EQ(out.tm_year, 77) << seconds;
    }
}

// UTC is broken down by arithmetic; every field is the C library's, from
// year 1 to 9999, across leap days, centuries and before the epoch.
TEST(Calendar, UtcBreakdownIsTheCLibrarys) {
    std::vector<int64_t> instants = {0, -1, 59, 86399, 86400, 951782400 /* 2000-02-29 */, 951868800,
                                     -2203891200 /* 1900-03-01 */, -62135596800 /* 0001-01-01 */,
                                     253402300799 /* 9999-12-31 23:59:59 */, 4107542400 /* 2100-03-01 */};
    // A fixed start value makes the xorshift sequence, and so the tested instants, the same in
    // each run. It must not be 0, because the shifts and XORs would then give 0 forever.
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 200000; ++i) {  // a spread over the whole range
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The remainder is below the number of seconds from year 1 to the end of 9999, so the sum
        // runs from -62135596800 to 253402300799 and never leaves the range.
        instants.push_back(-62135596800 + static_cast<int64_t>(x % (253402300800u + 62135596800u)));
    }
    for (const int64_t seconds : instants) {
        struct tm got{}, want{};
        const time_t t = static_cast<time_t>(seconds);
#if defined(_WIN32)
        // Windows' C library breaks down 1970 to 3000 only (to 3000-12-31 23:59:59).
        if (seconds < 0 || seconds > 32535215999) continue;
        ASSERT_EQ(gmtime_s(&want, &t), 0) << seconds;
#else
        ASSERT_NE(gmtime_r(&t, &want), nullptr) << seconds;
#endif
        ASSERT_EQ(orvoLogOs_gmtime_r(seconds, &got), 0) << seconds;
        // The fields are compared as vectors so that a failure prints all nine at once, next to
        // the instant.
        EXPECT_EQ(std::vector<int>({got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec,
                                    got.tm_wday, got.tm_yday, got.tm_isdst}),
                  std::vector<int>({want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min,
                                    want.tm_sec, want.tm_wday, want.tm_yday, want.tm_isdst}))
            << seconds;
        // Stops at the first wrong instant; otherwise one mistake could print a message for each
        // of some 200,000 instants.
        if (HasFailure()) break;
    }
}

TEST(Fstrncat, AppendsWithinCapacity) {
    // Ten bytes hold nine characters and the terminator. Two are in use, so seven are free.
    char buffer[10] = "ab";
    // The result is the new length of the whole text, 2 + 6 = 8, not the number of characters
    // added.
    EXPECT_EQ(fstrncat(buffer, sizeof buffer, "%d-%s", 12, "xyz"), 8u);
    EXPECT_STREQ(buffer, "ab12-xyz");
    // One character still fits, so "L" is stored, and the result is the stored length 9 rather
    // than the 12 that the uncut text would have.
    EXPECT_EQ(fstrncat(buffer, sizeof buffer, "%s", "LONG"), 9u);  // cut
    EXPECT_STREQ(buffer, "ab12-xyzL");
    EXPECT_EQ(fstrncat(buffer, sizeof buffer, "%s", "more"), 9u);  // full: unchanged
    EXPECT_STREQ(buffer, "ab12-xyzL");
    // With capacity 0 there is no room even for a terminator, so the result is 0 although the
    // buffer holds text.
    EXPECT_EQ(fstrncat(buffer, 0, "%s", "x"), 0u);
}

TEST(Mbs2utf8, NativeUtf8TextCopiedAndOwnedByTheCaller) {
    const long before = orvoLogTestLiveBlocks();
    char *utf8 = sentinel<char>();
    // The same word in UTF-8 and in windows-1252, for the two native encodings. The literals are
    // split before the last "e" because it is a hex digit, and the escape in front of it would
    // swallow it.
    ASSERT_EQ(mbs2utf8(&utf8, ORVOLOG_TEST_NATIVE("Gr\xc3\xbc\xc3\x9f" "e", "Gr\xfc\xdf" "e")), 0);
    EXPECT_STREQ(utf8, "Gr\xc3\xbc\xc3\x9f" "e");
    orvoLogFree(utf8);
    // The pointer is reset so that the failing calls below can be seen to leave the out place
    // alone.
    utf8 = sentinel<char>();
#if !defined(_WIN32)
    // (Windows' native windows-1252 has a character for every byte.)
    EXPECT_NE(mbs2utf8(&utf8, "bad \xff byte"), 0);
#endif
    EXPECT_NE(mbs2utf8(&utf8, nullptr), 0);
    EXPECT_EQ(utf8, sentinel<char>());
    // The copy was freed and the failed conversions must not have kept a block, so the count is
    // back where it began.
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
}

TEST(Allocator, FailureInjectionOnceOrFromThenOn) {
    const long before = orvoLogTestLiveBlocks();
    // The first number says which allocation from now on fails, and the second whether the later
    // ones fail too. Here it is the second call alone, so the third succeeds.
    orvoLogTestFailAllocation(2, 0);
    void *first = orvoLogMalloc(8);
    void *second = orvoLogMalloc(8);
    void *third = orvoLogMalloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(orvoLogTestInjectedFailures(), 1);
    // The failed call made no block, so two live blocks are added by three calls.
    EXPECT_EQ(orvoLogTestLiveBlocks(), before + 2);
    orvoLogFree(first);
    orvoLogFree(third);

    // Now the first allocation fails and so do those after it. Arming also starts the count of
    // injected failures anew, which is why it is 2 below and not 3.
    orvoLogTestFailAllocation(1, 1);
    // The string copy draws on the same allocator, so it is subject to the same injection.
    EXPECT_EQ(orvoLogSafeStrdup("a"), nullptr);
    EXPECT_EQ(orvoLogMalloc(1), nullptr);
    EXPECT_EQ(orvoLogTestInjectedFailures(), 2);
    // Zero switches the injection off. Without this, the copy below and later allocations in the
    // process would go on failing.
    orvoLogTestFailAllocation(0, 0);
    char *copy = orvoLogSafeStrdup("abc");
    EXPECT_STREQ(copy, "abc");
    orvoLogFree(copy);
    // Copying null gives null without a failure and without a block, as the live count below
    // confirms.
    EXPECT_EQ(orvoLogSafeStrdup(nullptr), nullptr);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
}

// Each thread counts on a block of its own, and a thread that ends leaves
// its block to the next: rounds of threads that allocate and free at once,
// some blocks freed on another thread than their own, leave the counts
// exact, and a reset starts the call counters from 0.
TEST(Allocator, CountsStayExactAcrossThreads) {
    constexpr int kRounds = 3, kThreads = 8, kBlocks = 500;
    const long before = orvoLogTestLiveBlocks();
    // The reset concerns the call counters and not the live blocks: the count taken before it is
    // still the base for the checks below.
    orvoLogTestResetCounters();
    // Each thread of each round has its own slot, round * 8 + t, so the threads write to the
    // vector without a lock.
    std::vector<void *> kept(kRounds * kThreads, nullptr);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&kept, slot = round * kThreads + t] {
                // Each pair leaves nothing behind, so the live count must come out the same
                // however the threads interleave.
                for (int k = 0; k < kBlocks; ++k) orvoLogFree(orvoLogMalloc(16));
                // This block outlives its thread and is freed by the main thread further down,
                // which is the case where allocation and release are counted on different threads.
                kept[slot] = orvoLogSafeStrdup("kept");
            });
        for (std::thread &thread : threads) thread.join();
    }
    EXPECT_EQ(orvoLogTestLiveBlocks(), before + kRounds * kThreads);
    // Each thread allocates 500 times in the loop and once for the kept text: 3 * 8 * 501 =
    // 12,024.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_ALLOC), kRounds * kThreads * (kBlocks + 1));
    for (void *block : kept) orvoLogFree(block);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
    orvoLogTestResetCounters();
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_ALLOC), 0);
}

// A thread's last thread_local destructors may still allocate and free
// through the core. One made before the thread's first call of the core is
// destroyed after the core's own end of the thread, one made after it
// before; each frees a block some thread made, makes and frees more while
// other threads start and end, and leaves one block behind. Round after
// round (new threads take the counts of ended ones), the live-block count
// and the allocation count stay exact. The destructor reads nothing of its
// own: with MinGW-w64 a thread's thread_local storage may already be gone
// when its destructors run.
constexpr int kLateBlocks = 1000;

struct LateBlocks {
    std::mutex mutex;
    std::vector<void *> toFree, left;
};
LateBlocks lateBlocks;

struct LateCoreUse {
    ~LateCoreUse() {
        void *block = nullptr;
        {
            const std::lock_guard<std::mutex> guard(lateBlocks.mutex);
            if (!lateBlocks.toFree.empty()) {
                block = lateBlocks.toFree.back();
                lateBlocks.toFree.pop_back();
            }
        }
        orvoLogFree(block);
        for (int k = 0; k < kLateBlocks; ++k) orvoLogFree(orvoLogMalloc(16));
        void *left = orvoLogMalloc(16);
        const std::lock_guard<std::mutex> guard(lateBlocks.mutex);
        lateBlocks.left.push_back(left);
    }
    void use() {}
};

TEST(Allocator, LateThreadLocalDestructorsKeepTheCountsExact) {
    constexpr int kRounds = 10, kThreads = 8;
    const long before = orvoLogTestLiveBlocks();
    orvoLogTestResetCounters();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([madeFirst = t % 2 == 0] {
                thread_local LateCoreUse late;
                // Its first use makes it: before or after the core's first call.
                if (madeFirst) late.use();
                void *block = orvoLogMalloc(16);
                if (!madeFirst) late.use();
                orvoLogFree(orvoLogMalloc(16));
                const std::lock_guard<std::mutex> guard(lateBlocks.mutex);
                lateBlocks.toFree.push_back(block);
            });
        for (std::thread &thread : threads) thread.join();
        EXPECT_EQ(orvoLogTestLiveBlocks(), before + (round + 1) * kThreads) << "round " << round;
    }
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_ALLOC), kRounds * kThreads * (kLateBlocks + 3));
    EXPECT_EQ(lateBlocks.left.size(), static_cast<size_t>(kRounds * kThreads));
    for (void *block : lateBlocks.left) orvoLogFree(block);
    for (void *block : lateBlocks.toFree) orvoLogFree(block);
    lateBlocks.left.clear();
    lateBlocks.toFree.clear();
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
}

TEST(Messages, UnsetFieldsReportAStatusAndLeaveTheOutPlace) {
    LogMessage *m = orvoLogCreateMessage();
    // The values and pointers start out as markers, so the checks can tell a field that was not
    // written from one that was set to 0 or null.
    uint32_t id = 77;
    int32_t value = 77;
    const char *text = sentinel<const char>();
    const LIS *lis = sentinel<const LIS>();
    EXPECT_NE(orvoLogGetMsgPid(m, &id), 0);
    EXPECT_NE(orvoLogGetMsgAppAttrSeverity(m, &value), 0);
    EXPECT_NE(orvoLogGetMsgText(m, &text), 0);
    EXPECT_NE(orvoLogGetMsgLis(m, &lis), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(text, sentinel<const char>());
    EXPECT_EQ(lis, sentinel<const LIS>());

    // Once set, the same getters succeed. The text is read while the message still exists and is
    // not freed here.
    orvoLogSetMsgPid(m, 5);
    orvoLogSetMsgText(m, "hello");
    EXPECT_EQ(orvoLogGetMsgPid(m, &id), 0);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(orvoLogGetMsgText(m, &text), 0);
    EXPECT_STREQ(text, "hello");
    orvoLogDestroyMessage(m);
}

TEST(ContextTitles, FoundByToken) {
    LogHandle *handle = orvoLogCreateHandle();
    ASSERT_EQ(orvoLogAddContextTitle(handle, 1, "Backup"), 0);
    ASSERT_EQ(orvoLogAddContextTitle(handle, 2, "Restore"), 0);
    // Token 1 is given a second title. The call succeeds, and the search must then find the later
    // title.
    ASSERT_EQ(orvoLogAddContextTitle(handle, 1, "Nightly backup"), 0);
    const ContextTitleEntry *entry = SearchContextTitleInList(nullptr, 0, 1, &handle->contextTitles);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->title, "Nightly backup");
    // An unknown token and a missing list both give null, so a caller has one case to handle.
    EXPECT_EQ(SearchContextTitleInList(nullptr, 0, 3, &handle->contextTitles), nullptr);
    EXPECT_EQ(SearchContextTitleInList(nullptr, 0, 1, nullptr), nullptr);
    orvoLogDestroyHandle(handle);
}

#if !defined(_WIN32)
// Local time is the C library's in every field: second by second across
// summer-time changes (an hour, half an hour), across a leap second, in
// a zone given by a POSIX rule, and spread over the years, where old
// offsets hold odd seconds; asked in order and out of order.
TEST(Calendar, LocalBreakdownIsTheCLibrarys) {
    // The zones differ in kind: whole-hour and half-hour summer time, a fixed offset with a half
    // hour, old offsets with odd seconds, a rule that needs no zone file, and a "right/" zone
    // whose clock counts leap seconds.
    const char *const zones[] = {"Europe/Berlin", "America/New_York",   "Australia/Lord_Howe",
                                 "Asia/Kolkata",  "Europe/Amsterdam",   "EST5EDT,M3.2.0,M11.1.0",
                                 "UTC",           "right/Europe/Paris"};
    const char *const changes[] = {"2026-03-29T01:00:00", "2026-10-25T01:00:00", "2026-03-08T07:00:00",
                                   "2026-11-01T06:00:00", "2026-04-04T15:00:00", "2026-10-03T16:00:00"};
    std::vector<int64_t> instants;
    // The 181 seconds around each change are tried in every zone of the list, including those that
    // do not change at that moment.
    for (const char *change : changes)
        for (int64_t second = -90; second <= 90; ++second) instants.push_back(utcMs(change) / 1000 + second);
    // 1483228800 is the start of 2017 without leap seconds. A "right/" zone also counts the 26
    // inserted earlier, so the one at the end of 2016 falls in the middle of this range.
    for (int64_t second = -90; second <= 90; ++second)
        instants.push_back(1483228800 + 26 + second);  // right/: the leap second at the end of 2016
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 20000; ++i) {  // 1800 to 2100, some in runs of seconds
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const int64_t at = -5364662400 + static_cast<int64_t>(x % 9467107200u);
        // Each fourth start yields 70 seconds in a row, which is more than a minute, so a run must
        // cross a minute boundary. The others are single instants that jump about.
        for (int64_t run = 0; run < (i % 4 == 0 ? 70 : 1); ++run) instants.push_back(at + run);
    }
    for (const char *zone : zones) {
        // The zone is set once for all its instants, so results kept between calls are put to use;
        // it is replaced before the next zone begins.
        const ScopedTz tz(zone);
        for (const int64_t seconds : instants) {
            struct tm got{}, want{};
            const time_t t = static_cast<time_t>(seconds);
            ASSERT_NE(localtime_r(&t, &want), nullptr) << zone << " " << seconds;
            ASSERT_EQ(orvoLogOs_localtime_r(seconds, &got), 0) << zone << " " << seconds;
            // The elements are long rather than int because tm_gmtoff is a long.
            EXPECT_EQ(std::vector<long>({got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec,
                                         got.tm_wday, got.tm_yday, got.tm_isdst, got.tm_gmtoff}),
                      std::vector<long>({want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min,
                                         want.tm_sec, want.tm_wday, want.tm_yday, want.tm_isdst, want.tm_gmtoff}))
                << zone << " " << seconds;
            // The zone name is compared by its characters, since the two structures may point to
            // different copies.
            EXPECT_STREQ(got.tm_zone, want.tm_zone) << zone << " " << seconds;
            // Leaves at the first wrong instant, to avoid thousands of messages; the scoped zone
            // is undone on the way out.
            if (HasFailure()) return;
        }
    }
    // The minute a thread asked about is asked again under another TZ.
    const int64_t noon = utcMs("2026-07-01T12:00:00") / 1000;
    struct tm berlin{}, newYork{};
    {
        const ScopedTz tz("Europe/Berlin");
        ASSERT_EQ(orvoLogOs_localtime_r(noon, &berlin), 0);
    }
    {
        const ScopedTz tz("America/New_York");
        // One second later lies in the same minute as the question asked under Berlin's zone. An
        // answer kept for that minute must not be used again: 12:00 UTC is 14:00 in Berlin and
        // 08:00 in New York.
        ASSERT_EQ(orvoLogOs_localtime_r(noon + 1, &newYork), 0);
    }
    EXPECT_EQ(berlin.tm_hour, 14);
    EXPECT_EQ(newYork.tm_hour, 8);
}
#endif

TEST(Configuration, ReadPerPairWithNewTexts) {
    orvoLogCfgClear();
    orvoLogTestResetCounters();
    orvoLogCfgSetLocalizer(10, 20, "libx.so", "res", nullptr, "Prod", "Orig");
    orvoLogCfgRecord record{};
    // The settings were stored for the pair 10 and 20. The same product with another originator
    // must not match.
    EXPECT_NE(orvoLogReadCfg(10, 21, &record), 0);
    ASSERT_EQ(orvoLogReadCfg(10, 20, &record), 0);
    // The read that found nothing counts as well, hence 2.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 2);
    char *text = nullptr;
    // The text is a new block that belongs to the caller, so it is freed here, separately from the
    // record.
    ASSERT_EQ(orvoLogCfgGetL10nLib(&record, &text), 0);
    EXPECT_STREQ(text, "libx.so");
    orvoLogFree(text);
    text = sentinel<char>();
    // A setting without a value gives a failing status and leaves the out place as it was, rather
    // than handing out an empty text.
    EXPECT_NE(orvoLogCfgGetL10nResourceDir(&record, &text), 0);
    EXPECT_EQ(text, sentinel<char>());
    ASSERT_EQ(LogCfgGetShortNames(&record, 264, &text), 0);
    EXPECT_STREQ(text, "Orig");
    orvoLogFree(text);
    orvoLogFreeCfg(&record);
    // The settings are held outside the record, so they are cleared for the tests that follow.
    orvoLogCfgClear();
}

TEST(Configuration, ToolsResourceFolderAndIdRules) {
    char *folder = sentinel<char>();
    // Null removes the folder, and asking for it must then fail. The same call at the end of this
    // block restores that state.
    orvoLogCfgSetToolsResDir(nullptr);
    EXPECT_NE(orvoLogCfgGetToolsResDir(&folder), 0);
    EXPECT_EQ(folder, sentinel<char>());
    orvoLogCfgSetToolsResDir("/opt/res");
    ASSERT_EQ(orvoLogCfgGetToolsResDir(&folder), 0);
    EXPECT_STREQ(folder, "/opt/res");
    orvoLogFree(folder);
    orvoLogCfgSetToolsResDir(nullptr);

    // The rule in force without a validator: 0 is refused and 1 is accepted.
    EXPECT_EQ(isProdIdValid(0), 0);
    EXPECT_NE(isProdIdValid(1), 0);
    // The product rule is replaced, the originator rule is not. So 100 is now refused and 0
    // accepted for products, while 0 is still refused for originators. A lambda without captures
    // can be passed as a plain function pointer.
    orvoLogSetIdValidators([](uint32_t id) { return id < 100 ? 1 : 0; }, nullptr);
    EXPECT_EQ(isProdIdValid(100), 0);
    EXPECT_NE(isProdIdValid(0), 0);
    EXPECT_EQ(isOrigIdValid(0), 0);
    // Validators outlast the test, so the default rules are put back.
    orvoLogSetIdValidators(nullptr, nullptr);
}

TEST(SharedLibraries, LoadResolveUnloadWithTheAskedName) {
#if defined(_WIN32)
    constexpr char kIcu[] = "icuuc72.dll";  // LoadLibrary finds it beside the program
#else
    constexpr char kIcu[] = "libicuuc.so.72";
#endif
    orvoLogTestResetCounters();
    void *handle = nullptr;
    char *key = nullptr;
    ASSERT_EQ(SharedLibLoad(&handle, kIcu, &key), 0);
    // The key is the name exactly as asked for, not a resolved path, and it is a block that the
    // caller frees.
    EXPECT_STREQ(key, kIcu);
    void *entry = nullptr;
    // ICU adds its major version to the names it exports, so the symbol has to match the library
    // named above.
    EXPECT_EQ(SharedLibResolveFunc(handle, "u_strlen_72", &entry), 0);
    EXPECT_NE(entry, nullptr);
    EXPECT_NE(SharedLibResolveFunc(handle, "no_such_symbol", &entry), 0);
    // A symbol that is not found sets the place to null, so the address from the successful call
    // before cannot be used by mistake.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(SharedLibUnload(handle), 0);
    EXPECT_EQ(SharedLibUnload(nullptr), 0);
    orvoLogFree(key);
    handle = sentinel<void>();
    // A failed load leaves the handle's place alone, unlike the failed symbol lookup above.
    EXPECT_NE(SharedLibLoad(&handle, "liborvo-no-such-library.so", &key), 0);
    EXPECT_EQ(handle, sentinel<void>());
    // Attempts are counted, not successes: one good and one failed load, one real unload and one
    // of null.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 2);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 2);
}

// The sample localization library lies beside the core, and is found there by
// its bare name whatever search path the process has (a sanitizer's dlopen
// ignores the core's own run path).
TEST(SharedLibraries, ABareNameIsFoundBesideTheCore) {
    void *handle = nullptr;
    char *key = nullptr;
    ASSERT_EQ(SharedLibLoad(&handle, ORVOLOG_TEST_LIBRARY_BESIDE_CORE, &key), 0);
    EXPECT_STREQ(key, ORVOLOG_TEST_LIBRARY_BESIDE_CORE);
    void *entry = nullptr;
    // Finding this function shows that the name led to the localization library itself.
    EXPECT_EQ(SharedLibResolveFunc(handle, "orvoExtOpenCatalog", &entry), 0);
    EXPECT_EQ(SharedLibUnload(handle), 0);
    orvoLogFree(key);
}

TEST(CommonLock, CountedByTag) {
    orvoLogTestResetCounters();
    orvoLockCommon("A()");
    orvoUnlockCommon("A()");
    orvoLockCommon("B()");
    orvoUnlockCommon("B()");
    orvoLockCommon("A()");
    orvoUnlockCommon("A()");
    // Locks and unlocks are counted separately for each tag. "A()" was locked twice and "B()"
    // once, so the total of locks is 3; the unlocks are not part of it.
    EXPECT_EQ(orvoLogTestLockCount("A()"), 2);
    EXPECT_EQ(orvoLogTestUnlockCount("B()"), 1);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LOCK), 3);
}

TEST(Lis, ArgumentsInOrderWithTheirKinds) {
    LIS *lis = orvoLisCreate(812);
    orvoLisAddUtf8String(lis, "u8");
    orvoLisAddInt64(lis, -5);
    orvoLisAddWString(lis, L"w");
    orvoLisAddNativeString(lis, "nat");
    orvoLisAddDouble(lis, 2.5);
    uint32_t id = 0;
    EXPECT_EQ(orvoLisGetTextId(lis, &id), 0);
    EXPECT_EQ(id, 812u);
    LisArgIterator it = 0;
    ASSERT_EQ(orvoLisGetArgsBegin(lis, &it), 0);
    int32_t kinds[5] = {};
    int count = 0;
    // The iterator already stands on the first argument after orvoLisGetArgsBegin, so the kind is
    // read before moving on. The test of count comes first and keeps the loop within the array of
    // five.
    do {
        ASSERT_EQ(orvoLisGetArgTypeId(&it, &kinds[count++]), 0);
    } while (count < 5 && orvoLisGetNextArg(&it) == 0);
    // Asking again at the end fails again, and the iterator stays on the last argument, which is
    // why the double can still be read below.
    EXPECT_NE(orvoLisGetNextArg(&it), 0);
    EXPECT_EQ(count, 5);
    const int32_t expected[5] = {ORVOLIS_ARG_UTF8, ORVOLIS_ARG_INT64, ORVOLIS_ARG_WSTRING,
                                 ORVOLIS_ARG_NATIVE, ORVOLIS_ARG_DOUBLE};
    EXPECT_EQ(std::memcmp(kinds, expected, sizeof kinds), 0);
    double real = 0;
    EXPECT_EQ(orvoLisGetArg_double(&it, &real), 0);
    EXPECT_EQ(real, 2.5);
    const char *text = nullptr;
    // Reading the double as a text must fail; the getters do not convert between kinds.
    EXPECT_NE(orvoLisGetArg_utf8string(&it, &text), 0);  // another kind
    orvoLisDestroy(lis);

    LIS *empty = orvoLisCreate(0);
    // Without arguments there is nothing to stand on, so beginning already fails. A loop that
    // reads first and advances afterwards relies on this check.
    EXPECT_NE(orvoLisGetArgsBegin(empty, &it), 0);
    orvoLisDestroy(empty);
}

// The first arguments share the LIS's own block, the rest have blocks of
// their own: every argument reads back in order, whatever the lengths of
// the texts before it, one longer than the LIS's room included.
TEST(Lis, ArgumentsOfEveryLengthReadBackInOrder) {
    const std::string longText(500, 'x');
    for (const int count : {1, 3, 8, 20}) {
        LIS *lis = orvoLisCreate(7);
        // Each third text is the long one. With 20 arguments it occurs in every text kind: at 2 as
        // a wide string, at 8 as UTF-8 and at 11 as a native string.
        const auto textOf = [&](int k) { return k % 3 == 2 ? longText : "t" + std::to_string(k); };
        for (int k = 0; k < count; ++k) {
            // The strings live for one turn of the loop, while the arguments are read after it, so
            // the LIS must have made copies of its own.
            const std::string text = textOf(k);
            // Widening character by character is correct here because the texts are plain ASCII.
            const std::wstring wide(text.begin(), text.end());
            const int added = k % 4 == 0   ? orvoLisAddUtf8String(lis, text.c_str())
                              : k % 4 == 1 ? orvoLisAddInt64(lis, k)
                              : k % 4 == 2 ? orvoLisAddWString(lis, wide.c_str())
                                           : orvoLisAddNativeString(lis, text.c_str());
            ASSERT_EQ(added, 0) << count << " " << k;
        }
        LisArgIterator it = 0;
        ASSERT_EQ(orvoLisGetArgsBegin(lis, &it), 0);
        for (int k = 0; k < count; ++k) {
            const std::string text = textOf(k);
            const char *read = nullptr;
            const wchar_t *wide = nullptr;
            int64_t number = 0;
            // The cases repeat the choice of kind made when adding; a getter of another kind would
            // fail.
            switch (k % 4) {
            case 0:
                ASSERT_EQ(orvoLisGetArg_utf8string(&it, &read), 0);
                EXPECT_EQ(read, text) << count << " " << k;
                break;
            case 1:
                ASSERT_EQ(orvoLisGetArg_int64(&it, &number), 0);
                EXPECT_EQ(number, k);
                break;
            case 2:
                ASSERT_EQ(orvoLisGetArg_wstring(&it, &wide), 0);
                EXPECT_EQ(std::wstring(wide), std::wstring(text.begin(), text.end())) << count << " " << k;
                break;
            default:
                ASSERT_EQ(orvoLisGetArg_nativeString(&it, &read), 0);
                EXPECT_EQ(read, text) << count << " " << k;
            }
            // Moving on must succeed after each argument but the last. This fixes the number of
            // arguments as well as their order.
            EXPECT_EQ(orvoLisGetNextArg(&it) == 0, k + 1 < count) << count << " " << k;
        }
        orvoLisDestroy(lis);
    }
}

}  // namespace
}  // namespace orvolog::test
