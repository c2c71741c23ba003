/*
 * Attaches a private spdlog sink to the shared log sink for as long as a CycleOutcomeSink lives,
 * and reduces the records passing through to two counters and one text. The getters may run while
 * other threads log, so they take the same mutex that spdlog holds around sink_it_.
 */
#include "bench/support/CycleOutcomeSink.hpp"

#include <string_view>

#include "logging/Logger.hpp"

namespace halyard::bench {

class CycleOutcomeSink::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::size_t completedCycles() {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    std::size_t problems() {
        std::lock_guard lock(mutex_);
        return problems_;
    }
    std::string lastProblem() {
        std::lock_guard lock(mutex_);
        return lastProblem_;
    }

protected:
    // base_sink::log calls this with mutex_ held; locking the non-recursive mutex again here would
    // deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view message(msg.payload.data(), msg.payload.size());
        if (message.starts_with("Config refresh completed")) {
            ++completed_;
        }
        if (msg.level >= spdlog::level::warn) {
            ++problems_;
            // Copied because the payload is a view that is valid only during this call; longer
            // messages are cut to 300 bytes.
            lastProblem_ = std::string(message.substr(0, 300));
        }
    }
    void flush_() override {}

private:
    std::size_t completed_ = 0;
    std::size_t problems_ = 0;
    std::string lastProblem_;
};

CycleOutcomeSink::CycleOutcomeSink() : sink_(std::make_shared<Sink>()) {
    logging::sharedSink()->add_sink(sink_);
}

CycleOutcomeSink::~CycleOutcomeSink() {
    logging::sharedSink()->remove_sink(sink_);
}

std::size_t CycleOutcomeSink::completedCycles() const {
    return sink_->completedCycles();
}

std::size_t CycleOutcomeSink::warningsAndErrors() const {
    return sink_->problems();
}

std::string CycleOutcomeSink::lastProblem() const {
    return sink_->lastProblem();
}

}  // namespace halyard::bench
