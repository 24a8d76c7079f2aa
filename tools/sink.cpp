// Writing the lines and the messages of a run.
#include "sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "quote.h"
#include "tool_platform.h"
#include "sources.h"

namespace orvolog::tool {

const char kProgram[] = "orvolog-format";

namespace {

// Lines are written in blocks of about this size, unless line by line.
constexpr size_t kBufferSize = 256 * 1024;
// Outputs of this size or more are written without the buffer.
constexpr size_t kDirectWrite = 64 * 1024;

// The identity of a file, or of standard input; false when it cannot be
// examined (then it is not the same as any other).
bool identity(const std::string &name, platform::FileIdentity *identity) {
    return name == kStdinName ? platform::fileIdentity(STDIN_FILENO, identity) : platform::fileIdentity(name, identity);
}

}  // namespace

// The progress line's state: when it began and was last drawn, and
// whether it is on the screen now.
struct Reports::Progress {
    using Clock = std::chrono::steady_clock;
    uint64_t total = 0;
    Clock::time_point start = Clock::now(), drawnAt = start;
    bool shown = false;
};

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr char kClearLine[] = "\r\x1b[K";

// "12.3 MB": bytes for a person.
std::string amount(uint64_t bytes) {
    constexpr const char *kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    for (; value >= 1000 && unit + 1 < std::size(kUnits); ++unit) value /= 1000;
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

void usageError(const std::string &what) { Reports(TextKind::Locale).fault(what); }

Reports::Reports(TextKind texts) : escape_(false, texts) {}

Reports::~Reports() = default;

void Reports::text(std::string_view lines) {
    clearProgress();
    std::fwrite(lines.data(), 1, lines.size(), stderr);
}

void Reports::startProgress(uint64_t total) {
    progress_ = std::make_unique<Progress>();
    progress_->total = total;
}

void Reports::updateProgress(uint64_t bytes, uint64_t records) {
    if (!progress_) return;
    const Progress::Clock::time_point now = Progress::Clock::now();
    if (now - progress_->drawnAt < kProgressInterval) return;
    progress_->drawnAt = now;
    const double seconds = std::chrono::duration<double>(now - progress_->start).count();
    std::string line = std::string(kProgram) + ": " + amount(bytes);
    if (progress_->total != 0 && bytes <= progress_->total) {
        line += " of " + amount(progress_->total) + " (" + std::to_string(bytes * 100 / progress_->total) + "%)";
    } else {
        line += " read";
    }
    line += ", " + std::to_string(static_cast<uint64_t>(static_cast<double>(records) / seconds)) + " records/s";
    if (progress_->total != 0 && bytes > 0 && bytes <= progress_->total) {
        const auto left = static_cast<uint64_t>(seconds * static_cast<double>(progress_->total - bytes) /
                                                static_cast<double>(bytes));
        char text[48];
        std::snprintf(text, sizeof text, ", %llu:%02llu left", static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
        line += text;
    }
    std::fputs(kClearLine, stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_->shown = true;
}

void Reports::endProgress() {
    clearProgress();
    progress_.reset();
}

void Reports::clearProgress() {
    if (!progress_ || !progress_->shown) return;
    std::fputs(kClearLine, stderr);
    std::fflush(stderr);
    progress_->shown = false;
}

void Reports::fault(std::string_view what) {
    write(std::string(kProgram) + ": " + std::string(what));
    unusable_ = true;
}

void Reports::warning(std::string_view what) { write(std::string(kProgram) + ": warning: " + std::string(what)); }

void Reports::warningOnce(std::string_view what) {
    if (std::find(warned_.begin(), warned_.end(), what) != warned_.end()) return;
    warned_.emplace_back(what);
    warning(what);
}

void Reports::warningOncePerInput(std::string_view label, unsigned long number, std::string_view what) {
    std::string key = std::string(label) + '\n' + std::string(what);
    if (std::find(warnedInputs_.begin(), warnedInputs_.end(), key) != warnedInputs_.end()) return;
    warnedInputs_.push_back(std::move(key));
    warning(shownValue(label) + ":" + std::to_string(number) + ": " + std::string(what) + " (told once per input)");
}

void Reports::note(std::string_view what) { write(std::string(kProgram) + ": " + std::string(what)); }

void Reports::record(std::string_view label, unsigned long number, std::string_view what) {
    write(shownValue(label) + ":" + std::to_string(number) + ": " + std::string(what));
    reported_ = true;
}

int Reports::exitStatus() const { return unusable_ ? 2 : reported_ ? 1 : 0; }

void Reports::write(std::string_view text) {
    clearProgress();
    const std::string_view shown = escape_(text);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
}

Sink::~Sink() {
    if (owned_) ::close(fd_);
}

bool Sink::open(const std::string *path, const std::vector<std::string> &inputs, bool lineBuffered,
                std::string *error) {
    if (path == nullptr) {
        fd_ = STDOUT_FILENO;
    } else {
        // Only a regular file is destroyed by writing it; a terminal or
        // /dev/null may be an input and the output at once.
        struct stat output {};
        platform::FileIdentity outputIdentity;
        if (::stat(path->c_str(), &output) == 0 && S_ISREG(output.st_mode) && identity(*path, &outputIdentity)) {
            for (const std::string &input : inputs) {
                platform::FileIdentity in;
                if (identity(input, &in) && in == outputIdentity) {
                    *error = "-o " + shownValue(*path) + " is an input of the run (" +
                             (input == kStdinName ? std::string(kStdinLabel) : shownValue(input)) +
                             "); writing it would destroy it";
                    return false;
                }
            }
        }
        if ((fd_ = platform::openForWriting(*path)) < 0) {
            *error = "cannot write " + shownValue(*path) + ": " + std::strerror(errno);
            return false;
        }
        owned_ = true;
        name_ = *path;
    }
    terminal_ = ::isatty(fd_) != 0;
    lineBuffered_ = lineBuffered || terminal_;
    buffer_.reserve(kBufferSize);
    return true;
}

bool Sink::write(std::string_view output, std::string *error) {
    // Many lines at once (a chunk's) go out as they are, after what is
    // buffered, rather than through the buffer.
    if (output.size() >= kDirectWrite) return flush(error) && writeOut(output, error);
    buffer_.append(output);
    return (!lineBuffered_ && buffer_.size() < kBufferSize) || flush(error);
}

bool Sink::writeOut(std::string_view bytes, std::string *error) {
    const char *next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failed(error);
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// After a long output the buffer goes back to its size.
bool Sink::flush(std::string *error) {
    const bool written = writeOut(buffer_, error);
    buffer_.clear();  // after a failure no more lines go out, and none is said twice
    if (buffer_.capacity() > 2 * kBufferSize) {
        std::string().swap(buffer_);
        buffer_.reserve(kBufferSize);
    }
    return written;
}

bool Sink::close(std::string *error) {
    bool closed = flush(error);
    if (owned_) {
        if (::close(fd_) != 0 && closed) {
            *error = "cannot write " + shownValue(name_) + ": " + std::strerror(errno);
            closed = false;
        }
        owned_ = false;
    }
    return closed;
}

// After a failed write: a closed pipe ends the run quietly; any other
// failure says why. Either way no more lines are written.
bool Sink::failed(std::string *error) {
    if (!platform::closedPipe()) {
        *error = std::string("cannot write") + (name_.empty() ? "" : " " + shownValue(name_)) + ": " +
                 std::strerror(errno);
    }
    return false;
}

}  // namespace orvolog::tool
