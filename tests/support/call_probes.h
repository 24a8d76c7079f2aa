// Probes on calls that the formatting library makes into the C library and
// ICU, for the white-box test programs that link the library's objects
// (call_probes.cpp defines stat, ures_open, ures_close, ucnv_open and
// ucnv_close; the objects' calls bind to these, which record them and pass
// them on to the real functions). On ELF only: kCallProbes is false
// elsewhere, and the probes then record nothing.
#ifndef ORVOLOG_CALL_PROBES_H
#define ORVOLOG_CALL_PROBES_H

#include <string>
#include <vector>

namespace orvolog::test {

#if defined(_WIN32)
inline constexpr bool kCallProbes = false;
#else
inline constexpr bool kCallProbes = true;
#endif

// Records the path of every stat call made while it lives, so a test can
// tell a path the folder search looked at from one it passed over, even where
// the file system cannot answer for it (a path over the system's own limit).
class StatProbe {
public:
    StatProbe();
    ~StatProbe();
    StatProbe(const StatProbe &) = delete;
    StatProbe &operator=(const StatProbe &) = delete;
    bool asked(const std::string &path) const;
};

// Makes racing first fills of a process-wide slot certain: each of the next
// `threads` opens of the kind (a bundle through ures_open, a converter
// through ucnv_open) is held right after it returns, until all of them have
// opened their own copy; then all go on at once to fill the slot, so every
// thread but one takes the losing branch. The wait is bounded (a thread that
// never comes lets the others go after some seconds, and the test then sees
// fewer opens). Records what was opened and which of those were closed.
// Where the probes do not exist it checks nothing.
class OpenBarrier {
public:
    enum Kind { kBundle, kConverter };
    OpenBarrier(Kind kind, int threads);
    ~OpenBarrier();
    OpenBarrier(const OpenBarrier &) = delete;
    OpenBarrier &operator=(const OpenBarrier &) = delete;
    // Checks, as test failures, what racing first fills must do: every one
    // of the threads opened its own copy, the slot's content (winner) is one
    // of them and still open, and each other copy has been closed.
    void expectOnlyWinnerKept(const void *winner) const;
};

}  // namespace orvolog::test

#endif  // ORVOLOG_CALL_PROBES_H
