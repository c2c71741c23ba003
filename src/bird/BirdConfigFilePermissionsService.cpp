#include "bird/BirdConfigFilePermissionsService.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "bird/EnvvarsFile.hpp"
#include "common/Errors.hpp"
#include "common/FileReading.hpp"
#include "common/Text.hpp"

namespace halyard::bird {

namespace {

// (uid_t)-1 and (gid_t)-1 mean "leave unchanged" to chown, so they can never name an owner.
template <typename Id>
std::optional<Id> numericId(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The comparison is made in the wide type, before the cast. With a 32-bit Id, 4294967294 is
    // the largest number accepted, and 4294967296 is refused instead of wrapping to 0, which is
    // root.
    if (error != std::errc{} || end != name.data() + name.size() || value >= static_cast<Id>(-1)) {
        return std::nullopt;
    }
    return static_cast<Id>(value);
}

// One reentrant database lookup with a buffer that grows until the entry fits.
template <typename Entry, typename Lookup>
bool lookUp(const std::string& name, Lookup lookup, Entry& entry, const char* what) {
    std::vector<char> buffer(1024);
    while (true) {
        Entry* result = nullptr;
        int error = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0) {
            throw common::IoError(std::string("Cannot look up ") + what + " \"" + name +
                                  "\": " + common::errnoText(error));
        }
        return result != nullptr;
    }
}

// The id of the user or group `name`: its entry's, else `name` read as a number. `what` names it
// in the lookup's error, `notFound` starts the error when neither gives one.
template <typename Entry, typename Id, typename Lookup>
Id lookUpId(const std::string& name, Lookup lookup, Id Entry::*id, const char* what, const char* notFound) {
    Entry entry{};
    if (lookUp(name, lookup, entry, what)) {
        return entry.*id;
    }
    if (auto number = numericId<Id>(name)) {
        return *number;
    }
    throw common::IoError(std::string(notFound) + " not found: \"" + name + "\"");
}

uid_t lookUpUser(const std::string& name) {
    return lookUpId(name, ::getpwnam_r, &passwd::pw_uid, "user", "User");
}

gid_t lookUpGroup(const std::string& name) {
    return lookUpId(name, ::getgrnam_r, &group::gr_gid, "group", "Group");
}

// A missing key reads as empty text, so the blank checks of the caller cover missing and blank
// values alike.
std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string{} : it->second;
}

[[noreturn]] void throwIo(const std::string& action, const std::filesystem::path& path, int error) {
    throw common::IoError("Cannot " + action + " " + path.string() + ": " + common::errnoText(error));
}

}  // namespace

BirdConfigFilePermissionsService::BirdConfigFilePermissionsService(std::filesystem::path envvarsPath,
                                                                   std::filesystem::path envvarsLgPath)
    : envvarsPath_(std::move(envvarsPath)), envvarsLgPath_(std::move(envvarsLgPath)) {}

void BirdConfigFilePermissionsService::applyBirdServicePermissions(const std::filesystem::path& path) {
    applyPermissionsFromEnv(path, envvarsPath_, "bird");
}

void BirdConfigFilePermissionsService::applyBirdLgServicePermissions(const std::filesystem::path& path) {
    applyPermissionsFromEnv(path, envvarsLgPath_, "bird-lg");
}

void BirdConfigFilePermissionsService::applyPermissionsFromEnv(const std::filesystem::path& path,
                                                               const std::filesystem::path& envFile,
                                                               const std::string& serviceLabel) {
    std::error_code existsError;
    if (!std::filesystem::exists(path, existsError)) {
        return;
    }

    auto values = EnvvarsFile::read(envFile);
    std::string user = valueOf(values, "BIRD_RUN_USER");
    std::string group = valueOf(values, "BIRD_RUN_GROUP");
    if (common::isBlank(user)) {
        throw common::InvalidArgumentError("BIRD_RUN_USER is missing in " +
                                           std::filesystem::absolute(envFile).string() + " for " + serviceLabel +
                                           " config ownership");
    }
    if (common::isBlank(group)) {
        throw common::InvalidArgumentError("BIRD_RUN_GROUP is missing in " +
                                           std::filesystem::absolute(envFile).string() + " for " + serviceLabel +
                                           " config ownership");
    }
    uid_t uid = lookUpUser(user);
    gid_t gid = lookUpGroup(group);

    // The directory of the BIRD files is writable by the BIRD user, who could swap the file for a
    // link to any other file between our write and this repair. The file is therefore opened once,
    // without following a link at its last component, and inspected and changed only through that
    // descriptor. Only a regular file is ever opened, so a FIFO cannot hang us and a terminal
    // cannot become ours.
    auto opening = common::openRegularFile(path, common::LinkHandling::REFUSE);
    using Outcome = common::RegularFileOpening::Outcome;
    switch (opening.outcome) {
        case Outcome::OPENED:
            break;
        case Outcome::SYMBOLIC_LINK:
            throw common::IllegalStateError(path.string() + " is a symbolic link; refusing to change its ownership");
        case Outcome::DIRECTORY:
        case Outcome::NOT_REGULAR:
        case Outcome::CHANGED:
            throw common::IllegalStateError(path.string() + " is not a regular file; refusing to change its ownership");
        case Outcome::MISSING:
            throwIo("open", path, ENOENT);
        case Outcome::FAILED:
            throwIo("open", path, opening.error);
    }
    const int fd = opening.fd.get();
    const struct stat& status = opening.status;

    bool ownerChanged = status.st_uid != uid;
    bool groupChanged = status.st_gid != gid;
    bool modeChanged = (status.st_mode & 0777) != BIRD_CONFIG_FILE_MODE;
    if (!ownerChanged && !groupChanged && !modeChanged) {
        return;
    }
    if (ownerChanged && ::fchown(fd, uid, static_cast<gid_t>(-1)) != 0) {
        throwIo("change the owner of", path, errno);
    }
    if (groupChanged && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        throwIo("change the group of", path, errno);
    }
    if (modeChanged && ::fchmod(fd, BIRD_CONFIG_FILE_MODE) != 0) {
        throwIo("change the permissions of", path, errno);
    }
    log_.info(
        "Updated {} config permissions for {} owner={} group={} mode=640 ownerChanged={} groupChanged={} "
        "modeChanged={}",
        serviceLabel, path.string(), user, group, ownerChanged, groupChanged, modeChanged);
}

}  // namespace halyard::bird
