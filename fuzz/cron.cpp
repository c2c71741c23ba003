// The schedule setting `halyard.scheduler-cron`: parsing, and the search for the next firing in
// zones with and without clock changes.
// max_len: 256
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "schedule/CronExpression.hpp"

using namespace halyard;
using schedule::CronExpression;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Summer time in the north, in the south, a half-hour change, and none.
    static const date::time_zone* const zones[] = {date::locate_zone("UTC"), date::locate_zone("Europe/Berlin"),
                                                   date::locate_zone("Australia/Lord_Howe"),
                                                   date::locate_zone("America/Santiago")};
    // The first byte picks the start instant and the zone; the rest is the expression.
    std::uint8_t selector = size > 0 ? data[0] : 0;
    std::string text(fuzz::asText(data, size).substr(size > 0 ? 1 : 0));

    std::optional<CronExpression> expression;
    try {
        expression = CronExpression::parse(text);
    } catch (const common::InvalidArgumentError&) {
        return 0;
    }
    fuzz::check(expression->toString() == text, "toString is not the parsed text");
    fuzz::check(CronExpression::parse(expression->toString()) == *expression, "a reparsed expression differs");

    const date::time_zone* zone = zones[selector % std::size(zones)];
    // Around a few clock changes of the zones above, and far in the future.
    static const std::int64_t starts[] = {1'711'846'799, 1'729'987'199, 1'712'415'600, 1'700'000'000, 4'102'444'799, 0,
                                          1'743'292'800, 1'680'000'000};
    CronExpression::Instant after{std::chrono::seconds(starts[(selector / 4) % std::size(starts)]) +
                                  std::chrono::milliseconds(selector % 3 * 500)};
    auto first = expression->next(after, zone);
    if (!first) {
        return 0;
    }
    fuzz::check(*first > after, "a firing not after the start");
    fuzz::check(first->time_since_epoch() % std::chrono::seconds(1) == CronExpression::Instant::duration::zero(),
                "a firing not on a whole second");
    auto second = expression->next(*first, zone);
    fuzz::check(second.has_value(), "an expression that fired once never fires again");
    fuzz::check(*second > *first, "a later firing not after the earlier one");
    // Nothing is skipped: a search from just before the first firing finds it again.
    fuzz::check(expression->next(*first - std::chrono::seconds(1), zone) == first, "a firing was skipped");
    return 0;
}
