// Turns the controller's check-in answer into the collector snapshot of this cycle.
#pragma once

#include "controller/CheckInResponse.hpp"
#include "controller/CollectorConfigurationSnapshot.hpp"

namespace halyard::controller {

class CheckInMapper {
public:
    // Field by field, nothing trimmed, checked or sorted; disabled monitors stay. Throws
    // common::IllegalStateError for an empty monitor entry (a null element of "monitors").
    CollectorConfigurationSnapshot fromGrpc(const CheckInResponse& response) const;
};

}  // namespace halyard::controller
