// A temp directory laid out for one built halyard binary at a time: identity file, the three
// configuration files, the state directory, the log directory, stand-in birdc and sv on a private
// PATH, and secrets the test knows (agent token, its Basic value, BGP passwords) so that it can
// look for them in the log files afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace halyard::testing {

class HalyardSandbox {
public:
    static constexpr const char* kAgentId = "7";
    static constexpr const char* kAgentToken = "s3cret-agent-token-Zq81";
    static constexpr const char* kPassword5 = "bgp-pw-five-Kx3";
    static constexpr const char* kPassword6 = "bgp-pw-six-Wm7";

    explicit HalyardSandbox(std::string controllerBaseUrl);

    const TempDir& dir() const { return dir_; }
    std::filesystem::path ribInPath() const { return dir_ / "etc/bird.conf"; }
    std::filesystem::path locRibPath() const { return dir_ / "etc/bird-lg.conf"; }
    std::filesystem::path bmpCollectorPath() const { return dir_ / "etc/gobmp-collector"; }
    std::filesystem::path stateDir() const { return dir_ / "state"; }
    // Where the stand-ins keep commands.log, protocols.txt and the "<service>.run" markers.
    std::filesystem::path standinDir() const { return dir_ / "standins"; }
    // Where the next start writes its log files: "logs" below the sandbox until a test names a
    // subdirectory of it (one per start, say).
    const std::filesystem::path& logDir() const { return logDir_; }
    void useLogSubdirectory(const std::string& name);
    std::filesystem::path identityPath() const { return dir_ / "identity.json"; }

    void setControllerBaseUrl(std::string baseUrl) { controllerBaseUrl_ = std::move(baseUrl); }
    // The file-creation mask of the next starts (by default the test's own).
    void setUmask(mode_t mask) { umask_ = mask; }
    // The next starts lead a session of their own, without a controlling terminal.
    void setNewSession(bool newSession) { newSession_ = newSession; }
    // The next starts see `source` at `target` (a built-in path such as "/etc/bird"), in a mount
    // namespace of their own; needs root.
    void bindMount(const std::filesystem::path& source, const std::filesystem::path& target) {
        bindMounts_.emplace_back(source, target);
    }
    // Moves the configuration files and the state directory below `root` (a mount point, say).
    void placeFilesUnder(const std::filesystem::path& root);
    const std::filesystem::path& filesRoot() const { return filesRoot_; }

    // The identity file with agent id 7 and `token`.
    void writeIdentity(const std::string& token = kAgentToken) const;
    // Installs `body` (a shell script, "#!/bin/sh" added) as the program that
    // `halyard.bird.birdc-path` names; until then the shared stand-in birdc on PATH is used.
    void installBirdc(const std::string& body);
    // The service looks running to the stand-in sv.
    void markServiceRunning(const std::string& name) const;
    // The listing that the shared stand-in birdc prints for "show protocols all".
    void writeProtocolListing(const std::string& listing) const;

    // The settings of every start, then `extraArguments`.
    std::vector<std::string> arguments(const std::vector<std::string>& extraArguments = {}) const;
    // Starts the binary with those arguments; its stdout and stderr go to `outputName` below
    // the sandbox.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extraArguments = {},
                                        const std::string& outputName = "out") const;

    // The main log file ("vn-bgp-halyard.log" in the log directory).
    std::string mainLog() const;
    // Polls the main log until it holds `text` `count` times; false on time-out.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    std::string commandsLog() const;

    // The token, its Basic value, the passwords; plus `extra` (secrets a test added).
    std::vector<std::string> secrets(const std::vector<std::string>& extra = {}) const;
    // Every secret that occurs in any log file (of every log directory) or process output of the
    // sandbox, as "<secret> in <file>".
    std::vector<std::string> leakedSecrets(const std::vector<std::string>& extra = {}) const;

    // Files below the configuration and state directories whose names end in ".tmp".
    std::vector<std::filesystem::path> temporaryFiles() const;
    // Reads the three state files through Halyard's own stores; the failures, one per file, as
    // "<file>: <message>" (empty when every file read).
    std::vector<std::string> stateFileFailures() const;

private:
    TempDir dir_;
    std::string controllerBaseUrl_;
    std::filesystem::path filesRoot_;
    std::filesystem::path logDir_;
    std::optional<std::filesystem::path> birdcPath_;
    std::optional<mode_t> umask_;
    bool newSession_ = false;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> bindMounts_;
};

// A check-in answer for agent 7 and collector 3 (ASN `collectorAsn`) with monitor 5 (IPv4,
// password kPassword5, enabled) and monitor 6 (IPv6, password kPassword6, enabled).
std::string standardCheckInAnswer(std::int64_t collectorAsn = 65000);

// One established BGP session of a "show protocols all" listing.
struct ListedSession {
    std::string protocolName;  // customer_router_<monitor id>_v4
    std::string neighborAddress;
    std::string since;  // the Since column: "yyyy-MM-dd HH:mm:ss.SSS" local time, or epoch seconds
};
// A "show protocols all" listing, as BIRD prints it, with these sessions.
std::string protocolListing(const std::vector<ListedSession>& sessions);
// The listing with the session of monitor 5 (192.0.2.50) established since `since`.
std::string protocolListingForMonitor5(const std::string& since = "2024-05-01 10:00:05.456");

// VmHWM of a running process, in KiB; nothing when it cannot be read.
std::optional<long> peakResidentKib(pid_t pid);
// How much more memory a binary of this build needs for the same work: AddressSanitizer keeps
// freed blocks in quarantine and adds red zones, so bounds on the peak are doubled there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundScale = 2;
#else
constexpr long kMemoryBoundScale = 1;
#endif

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle);

// The whole lines of a log text that contain `needle`, in order.
std::vector<std::string> linesContaining(const std::string& log, const std::string& needle);
// The time of day of a log line ("yyyy-MM-ddTHH:mm:ss.SSS..."), in milliseconds since midnight.
long millisOfDay(const std::string& logLine);

}  // namespace halyard::testing
