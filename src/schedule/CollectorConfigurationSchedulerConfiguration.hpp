// Whether and when the refresh cycle is scheduled, from the settings `halyard.enabled` and
// `halyard.scheduler-cron`.
#pragma once

#include <optional>
#include <string>

#include "config/CollectorConfigurationProperties.hpp"
#include "schedule/CronExpression.hpp"

namespace halyard::schedule {

class CollectorConfigurationSchedulerConfiguration {
public:
    // The value of `halyard.scheduler-cron` that switches the schedule off.
    static constexpr const char* kDisabledCron = "-";

    // The schedule to register: nothing when `enabled` is false (the text is not even read) or
    // the text is "-"; throws common::InvalidArgumentError for any other text that is not a valid
    // expression, which stops the start-up.
    static std::optional<CronExpression> scheduleFor(bool enabled, const std::string& cronText);
    static std::optional<CronExpression> scheduleFor(const config::CollectorConfigurationProperties& properties);
};

}  // namespace halyard::schedule
