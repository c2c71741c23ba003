// The settings tree under the prefix `halyard`, bound once at start-up and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "config/InitSystemType.hpp"

namespace halyard::config {

using Duration = std::chrono::nanoseconds;

// A default-constructed object already holds the defaults below, so it is usable before any
// setting is applied.
struct CollectorConfigurationProperties {
    struct MonitorReset {
        // Duration counts nanoseconds; std::chrono converts the five minutes exactly, but a bare
        // number put in here would need its unit stated.
        Duration restartObservationTimeout = std::chrono::minutes(5);

        bool operator==(const MonitorReset&) const = default;
    };
    struct Proxy {
        std::string baseUrl = "http://127.0.0.1:8778";

        bool operator==(const Proxy&) const = default;
    };
    struct Identity {
        std::string file = "/var/lib/vn-agent/identity.json";

        bool operator==(const Identity&) const = default;
    };
    struct Files {
        std::string ribInPath = "/etc/bird/bird.conf";
        std::string locRibPath = "/etc/bird/bird-lg.conf";
        std::string bmpCollectorPath = "/etc/default/gobmp-collector";
        std::string stateDir = "/var/lib/vn-bgp-halyard";

        bool operator==(const Files&) const = default;
    };
    struct Bird {
        // A bare command name, unlike the absolute socket paths below.
        std::string birdcPath = "birdc";
        std::string socketPath = "/run/bird.ctl";
        std::string lgSocketPath = "/run/bird-lg.ctl";
        bool lgEnabled = false;

        bool operator==(const Bird&) const = default;
    };
    struct Supervisor {
        InitSystemType type = InitSystemType::AUTO;
        std::string birdServiceName = "bird";
        std::string birdLgServiceName = "bird-lg";
        std::string bmpCollectorServiceName = "gobmp-collector";
        Duration restartGracePeriod = std::chrono::minutes(1);

        bool operator==(const Supervisor&) const = default;
    };
    struct Syslog {
        // Default initialisers are compiled once the enclosing struct is complete, so this may
        // call a static function declared further down.
        std::string host = defaultSyslogHost();
        std::int32_t port = 514;
        std::string facility = "LOCAL0";
        std::string appName = "vn-bgp-halyard";

        bool operator==(const Syslog&) const = default;
    };

    bool enabled = true;
    std::string schedulerCron = "*/30 * * * * *";
    MonitorReset monitorReset;
    Proxy proxy;
    Identity identity;
    Files files;
    Bird bird;
    Supervisor supervisor;
    Syslog syslog;

    // The local host's conventional name ("localhost").
    static std::string defaultSyslogHost();

    // Compares member by member and so relies on each nested struct having its own operator==; a
    // nested struct without one would leave this one deleted.
    bool operator==(const CollectorConfigurationProperties&) const = default;
};

}  // namespace halyard::config
