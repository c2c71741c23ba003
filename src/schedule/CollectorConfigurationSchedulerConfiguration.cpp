/*
 * Turns the enabled flag and the cron text into an optional schedule.
 */
#include "schedule/CollectorConfigurationSchedulerConfiguration.hpp"

namespace halyard::schedule {

std::optional<CronExpression> CollectorConfigurationSchedulerConfiguration::scheduleFor(bool enabled,
                                                                                        const std::string& cronText) {
    // The match is exact: a dash with blanks around it goes on to the parser, which rejects it as
    // one field.
    if (!enabled || cronText == kDisabledCron) {
        return std::nullopt;
    }
    return CronExpression::parse(cronText);
}

std::optional<CronExpression> CollectorConfigurationSchedulerConfiguration::scheduleFor(
    const config::CollectorConfigurationProperties& properties) {
    return scheduleFor(properties.enabled, properties.schedulerCron);
}

}  // namespace halyard::schedule
