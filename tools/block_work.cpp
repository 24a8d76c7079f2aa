// The run's session and the workers' work on their tasks.
#include "block_work.h"

#include <algorithm>
#include <new>

namespace orvolog::tool {

namespace {

// The outcome of a block of lines (followed by kLinePadding readable bytes).
void formatBlock(orvoLogRecordsSession *session, std::string_view bytes, Outcome *outcome) {
    orvoLogRecordsResult *result = nullptr;
    const int32_t status = orvoLogRecordsFormat(session, bytes.data(), bytes.size(), ORVOLOG_RECORDS_PADDED, &result);
    // A block fails only for want of memory, which ends the run.
    if (status != ORVOLOG_RECORDS_OK) throw std::bad_alloc();
    outcome->result.reset(result);
}

}  // namespace

// The records library's session of the run, made from the options (or
// derived from parent with them); null with the exit status after its
// fault is told (a usage error quotes the command line's own texts).
Session openSession(const std::vector<std::pair<std::string, std::string>> &texts,
                    const orvoLogRecordsSession *parent, Reports &reports, int *exit) {
    std::vector<orvoLogRecordsOption> pairs;
    for (const auto &[name, value] : texts) pairs.push_back({name.c_str(), value.c_str()});
    const auto count = static_cast<uint32_t>(pairs.size());
    orvoLogRecordsSession *made = nullptr;
    char *said = nullptr;
    const int32_t status = parent != nullptr ? orvoLogRecordsDeriveSession(parent, pairs.data(), count, &made, &said)
                                             : orvoLogRecordsOpenSession(pairs.data(), count, &made, &said);
    const Text message(said);
    if (status == ORVOLOG_RECORDS_E_NO_MEMORY) throw std::bad_alloc();
    const std::string_view text = message ? std::string_view(message.get()) : std::string_view();
    if (status == ORVOLOG_RECORDS_E_OPTION) {
        usageError(std::string(text));
        *exit = kExitUsage;
        return nullptr;
    }
    if (status != ORVOLOG_RECORDS_OK) {
        reports.fault(text.empty() ? "status " + std::to_string(status) : text);
        *exit = reports.exitStatus();
        return nullptr;
    }
    // Each warning of the making on a line of its own.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        reports.warning(text.substr(at, end - at));
        at = end + 1;
    }
    return Session(made);
}

// A worker's work on a task: a line, or the lines of a chunk.
void work(WorkerState &state, const Task &task, Outcome *outcome) {
    outcome->task = &task;
    outcome->result.reset();
    outcome->readFault.clear();
    outcome->record = nullptr;
    if (task.kind == Task::Kind::kLine && task.tooLong == 0) formatBlock(state.session, task.content(), outcome);
    if (task.kind != Task::Kind::kChunk) return;
    // A block of a stream came with its bytes; a chunk of a file is read.
    std::string_view bytes(task.text.data(), task.chunk.length);
    if (task.file != nullptr) {
        size_t got = 0;
        if (!task.file->read(task.chunk, kLinePadding, &state.chunk, &got, &outcome->readFault)) return;
        bytes = std::string_view(state.chunk.data(), got);
    }
    if (task.chunk.offset == 0) bytes = withoutByteOrderMark(bytes);
    formatBlock(state.session, bytes, outcome);
}

// What a block adds to the summary.
void addCounts(const orvoLogRecordsCounts &counts, Summary *summary) {
    summary->read += counts.read;
    summary->filteredOut += counts.filteredOut;
    summary->parseFailed += counts.parseFailed;
    summary->renderFailed += counts.renderFailed;
    for (size_t k = 0; k < std::size(counts.byType); ++k) summary->byType[k] += counts.byType[k];
    for (size_t k = 0; k < std::size(counts.bySeverity); ++k) summary->bySeverity[k] += counts.bySeverity[k];
    summary->withoutSeverity += counts.withoutSeverity;
    summary->otherSeverity += counts.otherSeverity;
}

}  // namespace orvolog::tool
