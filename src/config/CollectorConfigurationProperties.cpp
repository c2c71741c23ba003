/*
 * Supplies the default syslog host as a fixed name.
 */
#include "config/CollectorConfigurationProperties.hpp"

namespace halyard::config {

std::string CollectorConfigurationProperties::defaultSyslogHost() {
    return "localhost";
}

}  // namespace halyard::config
