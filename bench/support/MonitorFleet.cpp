/*
 * Derives a list of monitors from index arithmetic alone and renders it in each form the
 * benchmarks need. The constructor fills monitors_, and the const methods walk it in id order,
 * which is why ids and addresses agree between listing, JSON, snapshot and state records. The
 * listing is assembled from a recorded fixture that is read and split on first use; per monitor
 * only the name, time, address and AS are exchanged. The check-in document and the snapshot repeat
 * the same collector values, so a change to one needs the same change in the other.
 */
#include "bench/support/MonitorFleet.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halyard::bench {

namespace {

// 2026-12-21 08:00:00 UTC, about when the recorded listing was taken.
constexpr std::int64_t kBaseSince = 1'798'358'400;

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(HALYARD_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read fixture " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Cuts at blank lines. A block keeps the newline of its last line but loses the blank line:
// "a\nb\n\nc\n" gives "a\nb\n" and "c\n".
std::vector<std::string> splitBlocks(const std::string& listing) {
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find("\n\n", start);
        if (end == std::string::npos) {
            blocks.push_back(listing.substr(start));
            break;
        }
        blocks.push_back(listing.substr(start, end + 1 - start));
        start = end + 2;
    }
    return blocks;
}

// The recorded listing, cut into the part before the first monitor and one block per monitor
// session kind.
struct RecordedListing {
    std::string prelude;
    std::string established;
    std::string active;
    std::string down;
    std::string activeV6;

    RecordedListing() {
        std::map<std::string, std::string> monitorBlocks;
        for (const auto& block : splitBlocks(readFixture("bird/rib-in-show-protocols-all.txt"))) {
            if (block.starts_with("customer_router_")) {
                monitorBlocks[block.substr(0, block.find(' '))] = block;
            } else if (monitorBlocks.empty()) {
                // Blocks ahead of the first customer router form the prelude, with their blank
                // line put back; other blocks after it are dropped.
                prelude += block + "\n";
            }
        }
        // at() throws std::out_of_range if the fixture lacks one of these sessions, instead of
        // letting an empty block into the listing.
        established = monitorBlocks.at("customer_router_12_v4");
        active = monitorBlocks.at("customer_router_13_v4");
        down = monitorBlocks.at("customer_router_15_v4");
        activeV6 = monitorBlocks.at("customer_router_14_v6");
    }
};

const RecordedListing& recordedListing() {
    // Initialized once, even with concurrent callers; if reading the fixture throws, the next call
    // tries again.
    static const RecordedListing listing;
    return listing;
}

std::string protocolName(const FleetMonitor& monitor) {
    return "customer_router_" + std::to_string(monitor.id) + (monitor.ipv6 ? "_v6" : "_v4");
}

// Makes up a repeatable millisecond part from the seconds: a value ending in 437 gives 437 * 7 %
// 1000 = 59, printed as ".059". With millisecond precision %T prints three decimals, so the text
// is 23 characters long, the width that monitorBlock replaces.
std::string sinceText(std::int64_t since, const date::time_zone* zone) {
    date::sys_time<std::chrono::milliseconds> instant{std::chrono::seconds(since) +
                                                      std::chrono::milliseconds(since * 7 % 1000)};
    return date::format("%F %T", date::zoned_time<std::chrono::milliseconds>{zone, instant});
}

// The recorded block with the monitor's name, Since, address and AS put in their columns.
std::string monitorBlock(const FleetMonitor& monitor, const date::time_zone* zone) {
    const RecordedListing& recorded = recordedListing();
    // The address family decides before the session does: monitor 9 is IPv6 and DOWN, yet takes
    // the recorded IPv6 block.
    const std::string& source = monitor.ipv6                                            ? recorded.activeV6
                                : monitor.session == FleetMonitor::Session::ESTABLISHED ? recorded.established
                                : monitor.session == FleetMonitor::Session::ACTIVE      ? recorded.active
                                                                                        : recorded.down;
    std::string block;
    block.reserve(source.size() + 32);
    std::istringstream lines(source);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            // "<name> BGP        ---        up     2026-12-21 08:55:57.518  Established   "
            const std::size_t sinceAt = line.find("2026-12-21 ");
            // Keeps the text between the name and the date, and what follows the 23 characters of
            // the old timestamp. The date searched for is the fixture's own, so a listing recorded
            // on another day needs that literal changed too.
            line = protocolName(monitor) + line.substr(line.find(' '), sinceAt - line.find(' ')) +
                   sinceText(monitor.since, zone) + line.substr(sinceAt + 23);
            header = false;
        } else if (line.starts_with("    Neighbor address: ") || line.starts_with("    Neighbor ID:      ")) {
            // The labels tested here and below are all padded to 22 characters, so the cut keeps
            // the label and drops the recorded value.
            line = line.substr(0, 22) + monitor.ipAddress;
        } else if (line.starts_with("    Neighbor AS:      ")) {
            line = line.substr(0, 22) + std::to_string(monitor.asn);
        }
        block += line;
        block += '\n';
    }
    return block;
}

}  // namespace

MonitorFleet::MonitorFleet(std::size_t count, Stage stage) : stage_(stage) {
    const bool initializing = stage == Stage::INITIALIZING;
    monitors_.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        FleetMonitor monitor;
        monitor.id = static_cast<std::int64_t>(i);
        monitor.ipv6 = !initializing && i % 10 == 9;
        // The IPv4 address spells the low 24 bits of i: monitor 300 (0x12c) gets 10.0.1.44.
        monitor.ipAddress = monitor.ipv6 ? "2001:db8::" + std::to_string(i)
                                         : "10." + std::to_string((i >> 16) & 0xff) + "." +
                                               std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff);
        // i starts at 1, so no monitor gets 64'512, the collector's own AS in the methods below.
        monitor.asn = 64'512 + static_cast<std::int64_t>(i);
        if (i % 3 == 0) {
            monitor.password = "secret-" + std::to_string(i * 7919);
        }
        // || binds tighter than ?:, so an initializing fleet is established throughout. Otherwise
        // the last digit decides: 0 to 6 established, 7 active, 8 and 9 down.
        monitor.session = initializing || i % 10 < 7 ? FleetMonitor::Session::ESTABLISHED
                          : i % 10 == 7              ? FleetMonitor::Session::ACTIVE
                                                     : FleetMonitor::Session::DOWN;
        // Steps 37 seconds per monitor and wraps within a day: monitor 1 lies 37 s after the base,
        // monitor 2336 only 32 s (86'432 - 86'400).
        monitor.since = kBaseSince + static_cast<std::int64_t>(i * 37 % 86'400);
        monitors_.push_back(std::move(monitor));
    }
}

std::string MonitorFleet::ribInListing(const date::time_zone* zone) const {
    std::string listing = recordedListing().prelude;
    for (const auto& monitor : monitors_) {
        listing += monitorBlock(monitor, zone);
        // The block already ends in a newline; this one adds the blank line that separates it from
        // the next.
        listing += '\n';
    }
    return listing;
}

std::string MonitorFleet::checkInDocument(std::int64_t agentId, std::int64_t collectorId) const {
    nlohmann::ordered_json monitors = nlohmann::ordered_json::array();
    for (const auto& monitor : monitors_) {
        // A list of pairs that each start with a string becomes a JSON object, and ordered_json
        // keeps the keys in the order written.
        nlohmann::ordered_json entry{{"id", monitor.id},
                                     {"asn", monitor.asn},
                                     {"ipAddress", monitor.ipAddress},
                                     {"isEnabled", true},
                                     {"lifecycleStage", stage_ == Stage::INITIALIZING ? "INITIALIZING" : "ENABLED"}};
        // Without a password the key is left out, not written as null.
        if (monitor.password) {
            entry["password"] = *monitor.password;
        }
        monitors.push_back(std::move(entry));
    }
    nlohmann::ordered_json document{
        {"agent", {{"id", agentId}, {"isEnabled", true}, {"privateIpAddress", "10.255.0.2"}}},
        {"collector",
         {{"id", collectorId},
          {"asn", 64'512},
          {"peeringIpV4", "192.0.2.1"},
          {"peeringIpV6", "2001:db8::1"},
          {"isEnabled", true}}},
        {"monitors", std::move(monitors)}};
    return document.dump();
}

controller::CollectorConfigurationSnapshot MonitorFleet::snapshot(std::int64_t agentId,
                                                                  std::int64_t collectorId) const {
    controller::CollectorConfigurationSnapshot snapshot;
    snapshot.agentId = agentId;
    snapshot.agentEnabled = true;
    snapshot.collectorAsn = 64'512;
    snapshot.collectorEnabled = true;
    snapshot.collector = {collectorId, "192.0.2.1", "2001:db8::1"};
    for (const auto& monitor : monitors_) {
        // The literal true mirrors "isEnabled" in checkInDocument(); the fleet's stage is not
        // passed on here.
        snapshot.monitors.push_back({monitor.id, monitor.ipAddress, true, monitor.asn, monitor.password});
    }
    return snapshot;
}

std::vector<state::MonitorBgpSessionSnapshot> MonitorFleet::sessionSnapshots() const {
    std::vector<state::MonitorBgpSessionSnapshot> snapshots;
    snapshots.reserve(monitors_.size());
    for (const auto& monitor : monitors_) {
        // Whole seconds, without the milliseconds that sinceText adds in the listing.
        snapshots.push_back({monitor.id, monitor.ipAddress, monitor.since});
    }
    return snapshots;
}

std::vector<state::MonitorBgpSessionReset> MonitorFleet::resets(std::int64_t stateUpdatedAtMillis) const {
    using State = state::MonitorBgpSessionResetWorkflowState;
    std::vector<state::MonitorBgpSessionReset> resets;
    resets.reserve(monitors_.size());
    for (const auto& monitor : monitors_) {
        // Ids start at 1, so the records run in progress, completed, pending, and so on. Only
        // pending ones leave the last two fields empty; the others carry the same address and
        // Since as sessionSnapshots().
        switch (monitor.id % 3) {
            case 0:
                resets.push_back(
                    {monitor.id, State::RESTART_PENDING, stateUpdatedAtMillis, std::nullopt, std::nullopt});
                break;
            case 1:
                resets.push_back(
                    {monitor.id, State::RESTART_IN_PROGRESS, stateUpdatedAtMillis, monitor.ipAddress, monitor.since});
                break;
            default:
                resets.push_back(
                    {monitor.id, State::RESTART_COMPLETED, stateUpdatedAtMillis, monitor.ipAddress, monitor.since});
                break;
        }
    }
    return resets;
}

}  // namespace halyard::bench
