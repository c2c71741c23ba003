// Settings that keep every file of an in-process cycle under one temporary directory.
#pragma once

#include "config/CollectorConfigurationProperties.hpp"
#include "support/TempDir.hpp"

namespace halyard::testing {

// The three configuration files under etc/, the state directory, the identity file, and runit as
// the supervisor; every other setting at its default.
config::CollectorConfigurationProperties propertiesUnder(const TempDir& dir);

}  // namespace halyard::testing
