/*
 * Maps each FileWriteResult to its text through one compile-time table, so a new enumerator needs
 * its own row in kNames.
 */
#include "state/FileWriteResult.hpp"

#include "common/EnumNames.hpp"

namespace halyard::state {

namespace {
constexpr auto kNames = common::enumNames<FileWriteResult>({
    {FileWriteResult::CREATED, "CREATED"},
    {FileWriteResult::UPDATED, "UPDATED"},
    {FileWriteResult::UNCHANGED, "UNCHANGED"},
});
}  // namespace

std::string_view toName(FileWriteResult result) {
    return kNames.nameOf(result);
}

}  // namespace halyard::state
