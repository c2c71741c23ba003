// What one check-in answer says about the enabled monitors, as the observation pass uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/InsertionOrderedMap.hpp"
#include "controller/MonitorResponse.hpp"

namespace halyard::reset {

struct EnabledMonitorSnapshot {
    // The enabled monitors of the answer, in answer order.
    std::vector<controller::MonitorResponse> monitors;
    // Their ids in answer order, each once.
    std::vector<std::int64_t> monitorIds;
    // Each id's normalised address; a repeated id takes the later monitor's address in its first
    // position.
    common::InsertionOrderedMap<std::int64_t, std::string> monitorIpsById;

    bool operator==(const EnabledMonitorSnapshot&) const = default;
};

}  // namespace halyard::reset
