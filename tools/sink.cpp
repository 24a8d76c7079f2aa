// Writing the lines and the messages of a run.
#include "sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sources.h"

namespace orvolog::tool {

const char kProgram[] = "orvolog-format";

namespace {

// Lines are written in blocks of about this size, unless line by line.
constexpr size_t kBufferSize = 256 * 1024;

// The device and inode of a file, or of standard input; false when it
// cannot be examined (then it is not the same as any other).
bool identity(const std::string &name, struct stat *status) {
    return name == kStdinName ? ::fstat(STDIN_FILENO, status) == 0 : ::stat(name.c_str(), status) == 0;
}

}  // namespace

Reports::Reports() : escape_(false) {}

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

void Reports::note(std::string_view what) { write(std::string(kProgram) + ": " + std::string(what)); }

void Reports::record(std::string_view label, unsigned long number, std::string_view what) {
    write(std::string(label) + ":" + std::to_string(number) + ": " + std::string(what));
    reported_ = true;
}

int Reports::exitStatus() const { return unusable_ ? 2 : reported_ ? 1 : 0; }

void Reports::write(std::string_view text) {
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
        if (::stat(path->c_str(), &output) == 0 && S_ISREG(output.st_mode)) {
            for (const std::string &input : inputs) {
                struct stat in {};
                if (identity(input, &in) && in.st_dev == output.st_dev && in.st_ino == output.st_ino) {
                    *error = "-o " + *path + " is an input of the run (" +
                             (input == kStdinName ? std::string(kStdinLabel) : input) +
                             "); writing it would destroy it";
                    return false;
                }
            }
        }
        if ((fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
            *error = "cannot write " + *path + ": " + std::strerror(errno);
            return false;
        }
        owned_ = true;
        name_ = *path;
    }
    lineBuffered_ = lineBuffered || ::isatty(fd_) != 0;
    buffer_.reserve(kBufferSize);
    return true;
}

bool Sink::write(std::string_view line, std::string *error) {
    buffer_.append(line);
    buffer_.push_back('\n');
    return (!lineBuffered_ && buffer_.size() < kBufferSize) || flush(error);
}

// Writes out what is buffered; after a long line the buffer goes back to
// its size.
bool Sink::flush(std::string *error) {
    const char *next = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            buffer_.clear();  // no more lines go out, and none is said twice
            return failed(error);
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    buffer_.clear();
    if (buffer_.capacity() > 2 * kBufferSize) {
        std::string().swap(buffer_);
        buffer_.reserve(kBufferSize);
    }
    return true;
}

bool Sink::close(std::string *error) {
    bool closed = flush(error);
    if (owned_) {
        if (::close(fd_) != 0 && closed) {
            *error = "cannot write " + name_ + ": " + std::strerror(errno);
            closed = false;
        }
        owned_ = false;
    }
    return closed;
}

// After a failed write: a closed pipe ends the run quietly; any other
// failure says why. Either way no more lines are written.
bool Sink::failed(std::string *error) {
    if (errno != EPIPE)
        *error = std::string("cannot write") + (name_.empty() ? "" : " " + name_) + ": " + std::strerror(errno);
    return false;
}

}  // namespace orvolog::tool
