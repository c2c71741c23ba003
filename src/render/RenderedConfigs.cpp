/*
 * Gives a rendering's result its text form, with the three configurations masked and the protocol
 * names in clear, and its hash, which folds in every field that the defaulted equality compares,
 * so that equal results hash alike.
 */
#include "render/RenderedConfigs.hpp"

#include "render/HashCombine.hpp"

namespace halyard::render {

std::string RenderedConfigs::toString() const {
    return "RenderedConfigs(ribInConfig=******, locRibConfig=******, gobmpConfig=******, "
           "birdProtocolNamesByMonitorId=" +
           birdProtocolNamesByMonitorId.toString() + ")";
}

}  // namespace halyard::render

std::size_t std::hash<halyard::render::RenderedConfigs>::operator()(
    const halyard::render::RenderedConfigs& value) const noexcept {
    using halyard::render::detail::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, value.ribInConfig);
    hashCombine(seed, value.locRibConfig);
    hashCombine(seed, value.gobmpConfig);
    hashCombine(seed, value.birdProtocolNamesByMonitorId);
    return seed;
}
