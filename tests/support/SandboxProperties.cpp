/*
 * Starts from default settings and redirects the paths below the given directory; this only joins
 * path strings, so nothing is created on disk and the result does not keep the directory alive.
 */
#include "support/SandboxProperties.hpp"

namespace halyard::testing {

config::CollectorConfigurationProperties propertiesUnder(const TempDir& dir) {
    config::CollectorConfigurationProperties properties;
    properties.files.ribInPath = (dir / "etc/bird/bird.conf").string();
    properties.files.locRibPath = (dir / "etc/bird/bird-lg.conf").string();
    properties.files.bmpCollectorPath = (dir / "etc/default/gobmp-collector").string();
    properties.files.stateDir = (dir / "state").string();
    properties.identity.file = (dir / "identity.json").string();
    properties.supervisor.type = config::InitSystemType::RUNIT;
    return properties;
}

}  // namespace halyard::testing
