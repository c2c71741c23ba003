/*
 * Logs one start-up line with the version, or "unknown" when the build information or its version
 * entry is absent.
 */
#include "app/ApplicationStartupLogger.hpp"

namespace halyard::app {

void ApplicationStartupLogger::logStartupVersion() const {
    std::optional<std::string> version;
    if (buildInfo_) {
        version = buildInfo_->version();
    }
    logger_.info("Halyard started with version " + version.value_or("unknown"));
}

}  // namespace halyard::app
