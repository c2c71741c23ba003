/*
 * Walks the name once from the left, dropping all but the first character of the leading segments
 * until enough characters are gone, then appends the rest unchanged.
 */
#include "logging/LoggerNameAbbreviator.hpp"

namespace halyard::logging {

std::string abbreviateLoggerName(std::string_view name, std::size_t targetLength) {
    if (name.size() < targetLength) {
        return std::string(name);
    }
    const std::size_t lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos) {
        return std::string(name);
    }
    const std::size_t lastSegmentLength = name.size() - lastDot;  // with its dot
    const std::size_t room = targetLength > lastSegmentLength ? targetLength - lastSegmentLength : 0;
    const std::size_t leadingLength = name.size() - lastSegmentLength;
    // With a target of 30, "halyard.bird.BirdProtocolSessionParser" (38 characters) has a last
    // segment of 26, so room is 4 and wanted is 12 - 4 = 8. "alyard" removes 6, "ird" brings it to
    // 9, giving "h.b.BirdProtocolSessionParser".
    const std::size_t wanted = leadingLength > room ? leadingLength - room : 0;

    std::string out;
    out.reserve(name.size());
    std::size_t removed = 0;
    bool segmentStart = true;
    std::size_t i = 0;
    for (; i < lastDot; ++i) {
        const char c = name[i];
        if (c == '.') {
            if (removed >= wanted) {
                break;
            }
            out += c;
            segmentStart = true;
        } else if (segmentStart) {
            out += c;
            segmentStart = false;
        } else {
            ++removed;
        }
    }
    // From the dot where shortening stopped (or the last dot) on, the name is kept as it is.
    out.append(name.substr(i));
    return out;
}

}  // namespace halyard::logging
