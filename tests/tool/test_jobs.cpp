// Ordered work on several threads: results come in task order whatever the
// workers finish first, faults keep their place, each worker keeps its own
// state, the tasks in flight never exceed the slots, a taker that stops ends
// the run, and a reader that would wait hands out what it has.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs.h"

namespace {

using orvolog::tool::JobLimits;
using orvolog::tool::runOrdered;

// Work of uneven length, so that later tasks often finish first.
uint64_t unevenWork(uint64_t task) {
    uint64_t x = task * 0x9E3779B97F4A7C15u;
    const unsigned rounds = static_cast<unsigned>(x >> 58) * 40;  // 0 to 2,520
    for (unsigned i = 0; i < rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    return x;
}

// A worker's state: which thread uses it and how many tasks it did.
struct Counter {
    std::thread::id thread;
    size_t done = 0;
    std::mutex *mutex;
    std::vector<size_t> *totals;
    Counter(std::mutex *m, std::vector<size_t> *t) : mutex(m), totals(t) {}
    Counter(const Counter &) = delete;
    ~Counter() {
        const std::lock_guard<std::mutex> lock(*mutex);
        totals->push_back(done);
    }
};

struct Result {
    uint64_t task = 0, value = 0;
};

TEST(JobsTest, ResultsComeInTaskOrderAndEachWorkerKeepsItsState) {
    const struct {
        unsigned workers;
        JobLimits limits;
    } cases[] = {
        {1, {}}, {2, {1, 2}}, {3, {7, 1}}, {8, {3, 5}}, {8, {}},
    };
    constexpr uint64_t kTasks = 5000;
    for (const auto &c : cases) {
        uint64_t next = 0, expected = 0;
        std::mutex mutex;
        std::vector<size_t> totals;
        std::atomic<bool> statesStayOnTheirThreads{true};
        runOrdered<uint64_t, Result>(
            c.workers,
            [&](uint64_t *task) {
                if (next == kTasks) return false;
                *task = next++;
                return true;
            },
            [] { return true; }, [&] { return Counter(&mutex, &totals); },
            [&](Counter &state, const uint64_t &task, Result *result) {
                if (state.done++ == 0) state.thread = std::this_thread::get_id();
                if (state.thread != std::this_thread::get_id()) statesStayOnTheirThreads = false;
                *result = {task, unevenWork(task)};
            },
            [&](const Result &result) {
                EXPECT_EQ(result.task, expected) << c.workers << " workers";
                EXPECT_EQ(result.value, unevenWork(expected));
                ++expected;
                return true;
            },
            c.limits);
        EXPECT_EQ(expected, kTasks) << c.workers << " workers";
        EXPECT_TRUE(statesStayOnTheirThreads);
        ASSERT_EQ(totals.size(), c.workers);  // one state per worker
        size_t sum = 0;
        for (size_t total : totals) sum += total;
        EXPECT_EQ(sum, kTasks);
    }
}

// Faults keep their place among the results: those the reader meets (an
// input that cannot be opened) and those of the work; a reader that ends
// early still gives every result before its end.
TEST(JobsTest, FaultsKeepTheirPlace) {
    struct Task {
        int number = 0;
        bool readerFault = false;
    };
    const auto runWith = [](unsigned workers) {
        std::vector<std::string> taken;
        int next = 0;
        runOrdered<Task, std::string>(
            workers,
            [&](Task *task) {
                if (next == 777) return false;  // the input fails here
                *task = {next, next % 7 == 3};
                ++next;
                return true;
            },
            [] { return true; }, [] { return 0; },
            [](int &, const Task &task, std::string *result) {
                *result = task.readerFault    ? "cannot open " + std::to_string(task.number)
                          : task.number % 5 == 0 ? "bad record " + std::to_string(task.number)
                                                 : "line " + std::to_string(task.number);
            },
            [&](const std::string &result) {
                taken.push_back(result);
                return true;
            },
            JobLimits{8, 3});
        return taken;
    };
    const std::vector<std::string> one = runWith(1);
    ASSERT_EQ(one.size(), 777u);
    EXPECT_EQ(one[3], "cannot open 3");
    EXPECT_EQ(one[5], "bad record 5");
    EXPECT_EQ(runWith(5), one);
}

// A taker that falls behind holds the reader back: at no time are more
// tasks read than taken plus what the slots hold, and the reader does fill
// them all while the taker waits.
TEST(JobsTest, TasksInFlightNeverExceedTheSlots) {
    const JobLimits limits{4, 3};
    const uint64_t bound = limits.batchTasks * limits.batches;
    std::atomic<uint64_t> read{0}, taken{0};
    bool withinBound = true;
    bool reachedBound = false;
    runOrdered<uint64_t, uint64_t>(
        4,
        [&](uint64_t *task) {
            if (read == 1000) return false;
            *task = read++;
            withinBound = withinBound && read - taken <= bound;
            return true;
        },
        [] { return true; }, [] { return 0; }, [](int &, const uint64_t &task, uint64_t *result) { *result = task; },
        [&](const uint64_t &result) {
            ++taken;
            if (result == 0) {  // the taker stalls until the reader has filled every slot
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (read < bound && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                reachedBound = read == bound;
            }
            return true;
        },
        limits);
    EXPECT_TRUE(withinBound);
    EXPECT_TRUE(reachedBound) << read << " read while the taker waited";
    EXPECT_EQ(taken, 1000u);
}

// Heavy tasks do not fill every slot: the weight in flight stays within
// the limit, the batch being filled (its share of the limit and its last
// task) more; the results still come in order. Without a limit the same
// tasks go far beyond it.
TEST(JobsTest, TasksInFlightStayWithinTheirWeight) {
    constexpr uint64_t kHeaviest = 1000;
    const auto weightOf = [](uint64_t task) { return task % 10 == 0 ? kHeaviest : uint64_t{1}; };
    // The heaviest the tasks read and not yet taken were.
    const auto heaviestInFlight = [&](const JobLimits &limits) {
        std::atomic<uint64_t> read{0}, readWeight{0}, takenWeight{0}, heaviest{0};
        uint64_t expected = 0;
        runOrdered<uint64_t, uint64_t>(
            4,
            [&](uint64_t *task) {
                if (read == 2000) return false;
                *task = read++;
                const uint64_t inFlight = (readWeight += weightOf(*task)) - takenWeight;
                if (inFlight > heaviest) heaviest = inFlight;
                return true;
            },
            [] { return true; }, [] { return 0; },
            [](int &, const uint64_t &task, uint64_t *result) {
                std::this_thread::sleep_for(std::chrono::microseconds(task % 10 == 0 ? 200 : 0));
                *result = task;
            },
            [&](const uint64_t &result) {
                EXPECT_EQ(result, expected++);
                takenWeight += weightOf(result);
                return true;
            },
            [&](const uint64_t &task) { return weightOf(task); }, limits);
        EXPECT_EQ(expected, 2000u);
        return heaviest.load();
    };
    JobLimits limits{16, 8};
    limits.weight = 2000;
    const uint64_t bound = limits.weight + limits.weight / limits.batches + kHeaviest;
    EXPECT_LE(heaviestInFlight(limits), bound);
    limits.weight = 0;
    EXPECT_GT(heaviestInFlight(limits), bound);
}

// An exception of the work or the taking stops the run and comes out of
// it on the calling thread; one of the reading ends the tasks there, and
// every result before it is taken first, as with one worker.
TEST(JobsTest, AnExceptionOfAnyThreadComesOutOfTheRun) {
    constexpr uint64_t kFailing = 300;
    enum class Where { kRead, kWork, kTake };
    for (const Where where : {Where::kRead, Where::kWork, Where::kTake}) {
        for (const unsigned workers : {1u, 4u}) {
            uint64_t next = 0, taken = 0;
            bool inOrder = true;
            EXPECT_THROW(
                (runOrdered<uint64_t, uint64_t>(
                    workers,
                    [&](uint64_t *task) {
                        if (where == Where::kRead && next == kFailing) throw std::bad_alloc();
                        *task = next++;
                        return true;
                    },
                    [] { return true; }, [] { return 0; },
                    [&](int &, const uint64_t &task, uint64_t *result) {
                        if (where == Where::kWork && task == kFailing) throw std::bad_alloc();
                        *result = task;
                    },
                    [&](const uint64_t &result) {
                        if (where == Where::kTake && result == kFailing) throw std::bad_alloc();
                        inOrder = inOrder && result == taken++;
                        return true;
                    },
                    JobLimits{8, 4})),
                std::bad_alloc)
                << static_cast<int>(where) << ", " << workers << " workers";
            EXPECT_TRUE(inOrder);
            if (where == Where::kRead || workers == 1) {
                EXPECT_EQ(taken, kFailing) << static_cast<int>(where) << ", " << workers << " workers";
            } else {
                EXPECT_LE(taken, kFailing) << static_cast<int>(where) << ", " << workers << " workers";
            }
        }
    }
}

// A taker that stops (the output closed) ends the run, also with a reader
// that has no end; nothing more is taken.
TEST(JobsTest, TakerThatStopsEndsTheRun) {
    for (const unsigned workers : {1u, 6u}) {
        const JobLimits limits{16, 4};
        std::atomic<uint64_t> read{0};
        uint64_t taken = 0;
        runOrdered<uint64_t, uint64_t>(
            workers,
            [&](uint64_t *task) {
                *task = read++;
                return true;
            },
            [] { return true; }, [] { return 0; }, [](int &, const uint64_t &task, uint64_t *result) { *result = task; },
            [&](const uint64_t &result) {
                EXPECT_EQ(result, taken);
                return ++taken < 100;
            },
            limits);
        EXPECT_EQ(taken, 100u) << workers << " workers";
        EXPECT_LE(read, 100 + limits.batchTasks * limits.batches) << workers << " workers";
        if (workers == 1) {
            EXPECT_EQ(read, 100u);
        }
    }
}

// Live input: each task is only written once the previous result was
// taken, and the reader cannot have the next without waiting. A batch
// held back until it is full would never come out.
TEST(JobsTest, ReaderThatWouldWaitHandsOutWhatItHas) {
    std::mutex mutex;
    std::condition_variable took;
    uint64_t taken = 0, next = 0;
    bool prompt = true;
    runOrdered<uint64_t, uint64_t>(
        4,
        [&](uint64_t *task) {
            if (next == 50) return false;
            std::unique_lock<std::mutex> lock(mutex);
            prompt = took.wait_for(lock, std::chrono::seconds(10), [&] { return taken == next; }) && prompt;
            *task = next++;
            return true;
        },
        [] { return false; }, [] { return 0; }, [](int &, const uint64_t &task, uint64_t *result) { *result = task; },
        [&](const uint64_t &result) {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(result, taken);
            ++taken;
            took.notify_one();
            return true;
        });
    EXPECT_TRUE(prompt) << "a task waited for a result that was held back";
    EXPECT_EQ(taken, 50u);
}

}  // namespace
