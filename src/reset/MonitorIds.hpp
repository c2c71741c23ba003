// Monitor id sets as the reset workflows keep them: vectors in the order the ids were first
// added, without repeats, written into log lines as "[3, 17]".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::reset {

// "[" + the ids in decimal separated by ", " + "]"; "[]" when empty.
std::string formatMonitorIds(const std::vector<std::int64_t>& monitorIds);

bool containsMonitorId(const std::vector<std::int64_t>& monitorIds, std::int64_t monitorId);

// Appends `monitorId` unless it is already there.
void addMonitorId(std::vector<std::int64_t>& monitorIds, std::int64_t monitorId);

}  // namespace halyard::reset
