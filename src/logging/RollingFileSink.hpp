// A log file that rolls over into a fixed window of numbered archives ("<file>.1" the newest)
// once it has reached its size limit. The size is looked at only every so often, so a file may
// pass the limit by what is written in between.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/UniqueFd.hpp"
#include "logging/LogLineFormatter.hpp"

namespace halyard::logging {

class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::uint64_t kRolloverSize = 52'428'800;
    static constexpr std::chrono::seconds kSizeCheckInterval{60};

    // Opens (or creates, mode 0640 less the umask) `path` for appending; throws common::IoError
    // naming the path and the reason when it cannot. A symbolic link ("is a symbolic link"),
    // anything but a regular file ("is not a regular file") and a file whose owner is not the
    // effective user ("is owned by another user") are refused, here and at every reopen. `archives` is the
    // highest archive number kept. With `onlyLevel` set the sink takes the records of exactly that level and ignores
    // all others. The size limit, the check interval and the time source are only ever changed by tests.
    RollingFileSink(std::string path, int archives, LogLineFormatter formatter,
                    std::optional<spdlog::level::level_enum> onlyLevel = std::nullopt,
                    std::uint64_t rolloverSize = kRolloverSize,
                    std::chrono::steady_clock::duration sizeCheckInterval = kSizeCheckInterval,
                    TimeSource now = &std::chrono::steady_clock::now);

    const std::string& path() const { return path_; }
    // "<path>.<number>"
    std::string archivePath(int number) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool sizeCheckDue();
    void rollOver();
    // Empty when every step worked, else what failed; the first failure ends the shift so that
    // no archive is ever renamed onto one that is still there.
    std::string shiftArchives();
    // The descriptor, or none with the reason in `problem`.
    common::UniqueFd openActive(std::string& problem) const;
    void report(bool& episode, const std::string& problem);

    const std::string path_;
    const int archives_;
    const LogLineFormatter formatter_;
    const std::optional<spdlog::level::level_enum> onlyLevel_;
    const std::uint64_t rolloverSize_;
    const std::chrono::steady_clock::duration sizeCheckInterval_;
    const TimeSource now_;

    common::UniqueFd fd_;
    std::optional<std::chrono::steady_clock::time_point> lastSizeCheck_;
    std::string buffer_;
    // A problem is told on standard error once, when it starts, not for every record after it.
    bool writeFailing_ = false;
    bool rolloverFailing_ = false;
};

}  // namespace halyard::logging
