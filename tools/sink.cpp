// Writing the lines and the messages of a run.
#include "sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sources.h"

namespace orvolog::tool {

const char kProgram[] = "orvolog-format";

namespace {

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
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);
}

bool Sink::open(const std::string *path, const std::vector<std::string> &inputs, bool lineBuffered,
                std::string *error) {
    if (path == nullptr) {
        out_ = stdout;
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
        if ((out_ = std::fopen(path->c_str(), "w")) == nullptr) {
            *error = "cannot write " + *path + ": " + std::strerror(errno);
            return false;
        }
        name_ = *path;
    }
    lineBuffered_ = lineBuffered || ::isatty(::fileno(out_)) != 0;
    return true;
}

bool Sink::write(std::string_view line, std::string *error) {
    const bool written = std::fwrite(line.data(), 1, line.size(), out_) == line.size() &&
                         std::fputc('\n', out_) != EOF && (!lineBuffered_ || std::fflush(out_) == 0);
    return written || failed(error);
}

bool Sink::close(std::string *error) {
    bool closed = std::fflush(out_) == 0 || failed(error);
    if (out_ != stdout) {
        if (std::fclose(out_) != 0 && closed) {
            *error = "cannot write " + name_ + ": " + std::strerror(errno);
            closed = false;
        }
        out_ = nullptr;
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
