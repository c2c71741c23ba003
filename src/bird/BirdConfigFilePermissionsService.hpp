// Gives each BIRD configuration file the owner and group its BIRD service runs as (BIRD_RUN_USER
// and BIRD_RUN_GROUP of the service's environment file) and the mode 0640: the rib-in file holds
// the monitors' BGP passwords. Only what differs is changed, and each repair is logged once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "logging/Logger.hpp"

namespace halyard::bird {

// Owner read and write, group read, nothing for others; compared and set as the nine bits.
inline constexpr mode_t BIRD_CONFIG_FILE_MODE = 0640;

class BirdConfigFilePermissionsService {
public:
    explicit BirdConfigFilePermissionsService(std::filesystem::path envvarsPath = "/etc/bird/envvars",
                                              std::filesystem::path envvarsLgPath = "/etc/bird/envvars-lg");

    // The rib-in file, with envvarsPath() and the label "bird".
    void applyBirdServicePermissions(const std::filesystem::path& path);
    // The loc-rib file, with envvarsLgPath() and the label "bird-lg".
    void applyBirdLgServicePermissions(const std::filesystem::path& path);
    // Nothing happens when `path` does not exist. Fails when the environment file is missing or
    // unreadable, a key is missing or blank, the user or group is unknown, `path` is a symbolic
    // link or not a regular file, or a change is refused; changes made before a failure stay.
    void applyPermissionsFromEnv(const std::filesystem::path& path, const std::filesystem::path& envFile,
                                 const std::string& serviceLabel);

    const std::filesystem::path& envvarsPath() const { return envvarsPath_; }
    const std::filesystem::path& envvarsLgPath() const { return envvarsLgPath_; }

private:
    std::filesystem::path envvarsPath_;
    std::filesystem::path envvarsLgPath_;
    logging::Logger log_{"halyard.bird.BirdConfigFilePermissionsService"};
};

}  // namespace halyard::bird
