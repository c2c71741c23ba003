/*
 * Keeps log records in memory by adding a private spdlog sink to the shared one for as long as the
 * object lives. Logging threads append through sink_it_, while the queries take a copy of the list
 * under recordsMutex and search that copy without holding the lock. Stored exception pointers keep
 * the errors alive after the logging call has returned.
 */
#include "support/CapturingLogSink.hpp"

#include "common/Errors.hpp"
#include "logging/Logger.hpp"

namespace halyard::testing {

class CapturingLogSink::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedRecord> records;
    // base_sink holds its own mutex around sink_it_, but that one is out of the outer class's
    // reach, so writer and readers share this second one.
    std::mutex recordsMutex;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The name and payload in msg are views that last only for the logging call, hence the
        // copies into strings.
        CapturedRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                              std::string(msg.payload.data(), msg.payload.size()), nullptr};
        if (const auto* error = logging::currentRecordError()) {
            record.error = *error;
        }
        std::lock_guard lock(recordsMutex);
        records.push_back(std::move(record));
    }
    void flush_() override {}
};

std::string CapturedRecord::errorSummary() const {
    return error ? common::summarizeThrowable(error) : "";
}

CapturingLogSink::CapturingLogSink() : sink_(std::make_shared<Sink>()) {
    logging::sharedSink()->add_sink(sink_);
}

CapturingLogSink::~CapturingLogSink() {
    logging::sharedSink()->remove_sink(sink_);
}

std::vector<CapturedRecord> CapturingLogSink::records() const {
    std::lock_guard lock(sink_->recordsMutex);
    return sink_->records;
}

std::vector<std::string> CapturingLogSink::messages() const {
    std::vector<std::string> out;
    for (const auto& r : records())
        out.push_back(r.message);
    return out;
}

std::vector<std::string> CapturingLogSink::messages(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
        if (r.level == level)
            out.push_back(r.message);
    }
    return out;
}

bool CapturingLogSink::contains(const std::string& text) const {
    for (const auto& r : records()) {
        // The trace is formatted only when the message itself does not match.
        if (r.message.find(text) != std::string::npos ||
            (r.error && common::formatTrace(r.error).find(text) != std::string::npos)) {
            return true;
        }
    }
    return false;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(sink_->recordsMutex);
    sink_->records.clear();
}

}  // namespace halyard::testing
