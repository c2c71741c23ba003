// Turns the rib-in BIRD instance's "show protocols all" listing into the monitors' BGP sessions.
// Only the protocols that Halyard renders for monitors ("customer_router_<id>_v4" / "_v6") are
// reported. Reading never fails: what cannot be read is skipped, or reported as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "controller/BgpSessionPayload.hpp"
#include "schedule/Clock.hpp"

namespace halyard::bird {

class BirdProtocolSessionParser {
public:
    explicit BirdProtocolSessionParser(const schedule::Clock& clock);

    // The monitor sessions of the whole listing, in listing order; never fails.
    std::vector<controller::BgpSessionPayload> parseManagedSessions(std::string_view rawOutput) const;
    // One protocol block; nothing when it is not a monitor session or has no neighbor address.
    std::optional<controller::BgpSessionPayload> parseProtocolBlock(std::string_view block) const;
    // The Since column as epoch seconds: a whole number, "yyyy-MM-dd HH:mm:ss[.fff]" or
    // "HH:mm:ss[.fff]" (today) in the clock's zone; 0 when unreadable. Values of 2^32 or more are
    // taken as milliseconds.
    std::int64_t parseSince(std::string_view value) const;

    // Reads a listing that arrives in pieces, as a command runner hands over output while it is
    // read: each read() takes the whole blocks of what it is given, and finish() reads the rest.
    // The sessions are those that parseManagedSessions gives for the whole listing.
    class ListingReader {
    public:
        explicit ListingReader(const BirdProtocolSessionParser& parser) : parser_(parser) {}
        // Reads the blocks of `unread` (raw bytes, decoded as the runner decodes its output)
        // before its last separator that is followed by more than white space, and returns how
        // many bytes it took; nothing is taken while no such separator has arrived.
        std::size_t read(std::string_view unread);
        // Reads `rest`, the end of the listing, and gives the sessions of the whole listing.
        std::vector<controller::BgpSessionPayload> finish(std::string_view rest);

    private:
        void readBlocks(std::string_view text);

        const BirdProtocolSessionParser& parser_;
        std::vector<controller::BgpSessionPayload> sessions_;
        // How much of the front of what is still unread is known to hold no settled separator.
        std::size_t scanned_ = 0;
        bool failed_ = false;
    };

private:
    const schedule::Clock& clock_;
};

}  // namespace halyard::bird
