// One monitor of the check-in answer, with the lifecycle stage that the snapshot drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "controller/MonitorLifecycleStage.hpp"
#include "controller/RecordHash.hpp"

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

template <>
struct std::hash<halyard::controller::MonitorResponse> {
    std::size_t operator()(const halyard::controller::MonitorResponse& m) const noexcept {
        return halyard::controller::detail::hashAll(m.id, m.asn, m.ipAddress, m.password, m.isEnabled,
                                                    m.lifecycleStage);
    }
};
