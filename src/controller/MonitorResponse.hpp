// One monitor of the check-in answer, with the lifecycle stage that the snapshot drops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controller/MonitorLifecycleStage.hpp"

namespace halyard::controller {

struct MonitorResponse {
    std::int64_t id = 0;
    std::int64_t asn = 0;
    std::string ipAddress;
    std::optional<std::string> password;  // a secret: never shown by toString()
    bool isEnabled = false;
    std::optional<MonitorLifecycleStage> lifecycleStage;

    bool operator==(const MonitorResponse&) const = default;
    std::string toString() const;
};

}  // namespace halyard::controller
