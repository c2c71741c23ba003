#pragma once

#include <optional>

#include "app/BuildInfo.hpp"
#include "logging/Logger.hpp"

namespace halyard::app {

// Logs the version line once start-up is complete.
class ApplicationStartupLogger {
public:
    explicit ApplicationStartupLogger(std::optional<BuildInfo> buildInfo) : buildInfo_(std::move(buildInfo)) {}
    void logStartupVersion() const;

private:
    std::optional<BuildInfo> buildInfo_;
    logging::Logger logger_{"halyard.app.ApplicationStartupLogger"};
};

}  // namespace halyard::app
