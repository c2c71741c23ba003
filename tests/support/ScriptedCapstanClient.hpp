// A controller client that answers from a script and records every call: the check-ins with
// their requests, the bootstrap calls with their monitors.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "controller/CapstanClient.hpp"

namespace halyard::testing {

class ScriptedCapstanClient final : public controller::CapstanClient {
public:
    ScriptedCapstanClient() = default;
    // Every call fails with `everyCallFails`, recorded first like any other.
    explicit ScriptedCapstanClient(std::exception_ptr everyCallFails) : everyCallFails_(std::move(everyCallFails)) {}

    // The answer to each check-in; without one, a check-in has no answer document.
    std::function<std::optional<controller::CheckInResponse>(const controller::CheckInRequest&)> onCheckIn;
    // Called with each bootstrap call's monitor before it fails or succeeds.
    std::function<void(std::int64_t)> onBootstrap;
    // The monitors whose bootstrap call fails the way the HTTP client does when the proxy refuses
    // the connection.
    std::set<std::int64_t> failingBootstraps;

    std::vector<controller::CheckInRequest> checkIns;
    std::vector<std::int64_t> bootstraps;

    std::optional<controller::CheckInResponse> checkIn(const controller::CheckInRequest& request) override;
    void bootstrapMonitor(std::int64_t monitorId) override;

private:
    std::exception_ptr everyCallFails_;
};

}  // namespace halyard::testing
