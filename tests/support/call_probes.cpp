// The probes of call_probes.h. This file defines stat and four ICU functions
// in the test program itself; the library's objects linked into the program
// call these, which record the call and pass it on to the real function
// (the next definition in the loader's order, from dlsym(RTLD_NEXT)).
#include "call_probes.h"

#if !defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>

namespace {

using orvolog::test::OpenBarrier;

struct ProbeState {
    std::mutex mutex;
    std::condition_variable arrived;
    bool recordingStats = false;
    std::set<std::string> statPaths;
    bool barrierArmed = false;
    OpenBarrier::Kind kind = OpenBarrier::kBundle;
    size_t threads = 0;
    // Each held open adds one entry, so the size of this list is both the barrier's arrival count
    // and the number that expectOnlyWinnerKept compares with threads.
    std::vector<const void *> opened;
    std::set<const void *> closed;
};

// A function-local static is built on first use, under the language's own lock, so a stat call
// made before this file's globals would be ready still finds a usable state.
ProbeState &probes() {
    static ProbeState state;
    return state;
}

// The real function behind one of ours: the ICU names are the versioned ones
// its headers rename them to (ures_open is ures_open_72 with ICU 72).
#define ORVOLOG_NAME_TEXT(name) ORVOLOG_NAME_TEXT_EXPANDED(name)
// The second step lets the argument expand before # quotes it. With # in the outer macro the text
// would be "ures_open", not "ures_open_72".
#define ORVOLOG_NAME_TEXT_EXPANDED(name) #name

template <typename Function>
Function realFunction(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

template <typename Object>
Object *holdAfterOpen(OpenBarrier::Kind kind, Object *object) {
    ProbeState &state = probes();
    std::unique_lock<std::mutex> lock(state.mutex);
    // With threads at 2, a third open of the kind finds two entries and returns at once, neither
    // held nor recorded.
    if (!state.barrierArmed || state.kind != kind || state.opened.size() >= state.threads) return object;
    state.opened.push_back(object);
    state.arrived.notify_all();
    // Waiting gives up the mutex, which lets the other threads record their opens. With threads at
    // 2, the first sees size 1 and sleeps; the second makes it 2, wakes the first and passes
    // without sleeping.
    state.arrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return state.opened.size() >= state.threads || !state.barrierArmed; });
    return object;
}

// Only closes of recorded copies count; ICU objects opened outside the barrier are ignored.
void noteClose(const void *object) {
    ProbeState &state = probes();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const void *opened : state.opened) {
        if (opened == object) state.closed.insert(object);
    }
}

}  // namespace

extern "C" int stat(const char *__restrict path, struct stat *__restrict status) noexcept {
    static const auto next = realFunction<int (*)(const char *, struct stat *)>("stat");
    {
        // This block ends before the real call, so the mutex is not held during file system work.
        ProbeState &state = probes();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.recordingStats) state.statPaths.insert(path);
    }
    return next(path, status);
}

extern "C" UResourceBundle *ures_open(const char *packageName, const char *locale, UErrorCode *status) {
    static const auto next =
        realFunction<UResourceBundle *(*)(const char *, const char *, UErrorCode *)>(ORVOLOG_NAME_TEXT(ures_open));
    // The real open runs as an argument, before holdAfterOpen takes the mutex, so racing threads
    // can be inside ICU together.
    return holdAfterOpen(OpenBarrier::kBundle, next(packageName, locale, status));
}

extern "C" void ures_close(UResourceBundle *bundle) {
    static const auto next = realFunction<void (*)(UResourceBundle *)>(ORVOLOG_NAME_TEXT(ures_close));
    // Noted before the real close, while the address still belongs to this object and cannot have
    // been given to another.
    noteClose(bundle);
    next(bundle);
}

extern "C" UConverter *ucnv_open(const char *name, UErrorCode *status) {
    static const auto next = realFunction<UConverter *(*)(const char *, UErrorCode *)>(ORVOLOG_NAME_TEXT(ucnv_open));
    return holdAfterOpen(OpenBarrier::kConverter, next(name, status));
}

extern "C" void ucnv_close(UConverter *converter) {
    static const auto next = realFunction<void (*)(UConverter *)>(ORVOLOG_NAME_TEXT(ucnv_close));
    noteClose(converter);
    next(converter);
}

namespace orvolog::test {

// All probes share one state: a second one alive at the same time would clear the first one's
// paths, and the first to end would stop the recording for both.
StatProbe::StatProbe() {
    std::lock_guard<std::mutex> lock(probes().mutex);
    probes().recordingStats = true;
    probes().statPaths.clear();
}

StatProbe::~StatProbe() {
    std::lock_guard<std::mutex> lock(probes().mutex);
    probes().recordingStats = false;
    probes().statPaths.clear();
}

// Compares the exact text passed to stat, so "a/b" does not match "a//b".
bool StatProbe::asked(const std::string &path) const {
    std::lock_guard<std::mutex> lock(probes().mutex);
    return probes().statPaths.count(path) != 0;
}

OpenBarrier::OpenBarrier(Kind kind, int threads) {
    std::lock_guard<std::mutex> lock(probes().mutex);
    ProbeState &state = probes();
    state.barrierArmed = true;
    state.kind = kind;
    state.threads = static_cast<size_t>(threads);
    state.opened.clear();
    state.closed.clear();
}

OpenBarrier::~OpenBarrier() {
    std::lock_guard<std::mutex> lock(probes().mutex);
    ProbeState &state = probes();
    // Disarming comes before the notify because sleeping threads test this flag; otherwise they
    // would see an emptied list and sleep on until the timeout.
    state.barrierArmed = false;
    state.opened.clear();
    state.closed.clear();
    state.arrived.notify_all();
}

// Call it once the racing threads have finished and while the barrier still lives, since the
// destructor clears both lists. For opened copies A, B, C and winner B, it passes when exactly A
// and C were closed.
void OpenBarrier::expectOnlyWinnerKept(const void *winner) const {
    std::lock_guard<std::mutex> lock(probes().mutex);
    const ProbeState &state = probes();
    EXPECT_EQ(state.opened.size(), state.threads) << "not every thread opened its own copy";
    int winners = 0;
    for (const void *own : state.opened) {
        const bool closed = state.closed.count(own) != 0;
        if (own == winner) {
            ++winners;
            EXPECT_FALSE(closed) << "the winner's copy, kept in the slot, was closed";
        } else {
            EXPECT_TRUE(closed) << "a losing thread's own copy was left open";
        }
    }
    EXPECT_EQ(winners, 1) << "the slot holds none of the opened copies";
}

}  // namespace orvolog::test

#else

namespace orvolog::test {

StatProbe::StatProbe() = default;
StatProbe::~StatProbe() = default;
// False here says nothing about the path, so a test must look at kCallProbes before relying on it.
bool StatProbe::asked(const std::string &) const { return false; }
OpenBarrier::OpenBarrier(Kind, int) {}
OpenBarrier::~OpenBarrier() = default;
void OpenBarrier::expectOnlyWinnerKept(const void *) const {}

}  // namespace orvolog::test

#endif
