/*
 * Prepares a private directory tree for a run of the binary, starts it with settings that point
 * into that tree, and then reads back what the run left there. The setters only store values or
 * write files, and arguments() and start() pick the stored values up, so a change affects later
 * starts and not a child already running. Log directory and files root are shared state: the
 * readers look where these point now, so moving either one also moves what mainLog(),
 * temporaryFiles() and stateFileFailures() see. The free functions build controller and BIRD texts
 * for such runs and pick apart the resulting logs.
 */
#include "support/HalyardSandbox.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/Hashing.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"

namespace halyard::testing {

namespace fs = std::filesystem;

// Both paths are derived from dir_, which works because dir_ is declared before them in the class
// and so is constructed first. The directories for configuration and state files are not created
// here.
HalyardSandbox::HalyardSandbox(std::string controllerBaseUrl)
    : controllerBaseUrl_(std::move(controllerBaseUrl)), filesRoot_(dir_.path()), logDir_(dir_ / "logs") {
    fs::create_directories(standinDir());
    fs::create_directories(logDir());
    writeIdentity();
}

void HalyardSandbox::placeFilesUnder(const fs::path& root) {
    filesRoot_ = root;
}

// The new directory stays below "logs", the prefix by which leakedSecrets() recognises log files,
// so logs of earlier starts are still searched after a switch.
void HalyardSandbox::useLogSubdirectory(const std::string& name) {
    logDir_ = dir_ / "logs" / name;
    fs::create_directories(logDir_);
}

// The token is pasted into the JSON without escaping, so it must not contain quotes, backslashes
// or control characters.
void HalyardSandbox::writeIdentity(const std::string& token) const {
    dir_.write("identity.json", std::string(R"({"agent_id":")") + kAgentId + R"(","agent_token":")" + token + "\"}");
}

// Remembering the path is what makes arguments() add the birdc setting. The file needs its execute
// bits because it is run as a program.
void HalyardSandbox::installBirdc(const std::string& body) {
    birdcPath_ = dir_.write("bin/birdc", "#!/bin/sh\n" + body, 0755);
}

void HalyardSandbox::markServiceRunning(const std::string& name) const {
    dir_.write("standins/" + name + ".run", "");
}

void HalyardSandbox::writeProtocolListing(const std::string& listing) const {
    dir_.write("standins/protocols.txt", listing);
}

std::vector<std::string> HalyardSandbox::arguments(const std::vector<std::string>& extraArguments) const {
    std::vector<std::string> argv{HALYARD_BINARY,
                                  "--halyard.scheduler-cron=* * * * * *",
                                  "--halyard.supervisor.type=runit",
                                  "--halyard.proxy.base-url=" + controllerBaseUrl_,
                                  "--halyard.identity.file=" + identityPath().string(),
                                  "--halyard.files.rib-in-path=" + (filesRoot_ / "etc/bird.conf").string(),
                                  "--halyard.files.loc-rib-path=" + (filesRoot_ / "etc/bird-lg.conf").string(),
                                  "--halyard.files.bmp-collector-path=" + (filesRoot_ / "etc/gobmp-collector").string(),
                                  "--halyard.files.state-dir=" + (filesRoot_ / "state").string(),
                                  "--log-path=" + logDir().string()};
    if (birdcPath_) {
        argv.push_back("--halyard.bird.birdc-path=" + birdcPath_->string());
    }
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    return argv;
}

std::unique_ptr<ChildProcess> HalyardSandbox::start(const std::vector<std::string>& extraArguments,
                                                    const std::string& outputName) const {
    ChildProcess::Options options;
    options.argv = arguments(extraArguments);
    options.setEnv = {{"PATH", std::string(HALYARD_FIXTURES_DIR) + "/standins:" + std::getenv("PATH")},
                      {"STANDIN_DIR", standinDir().string()}};
    options.workingDirectory = dir_.path();
    options.outputDirectory = dir_ / outputName;
    options.umask = umask_;
    options.newSession = newSession_;
    options.bindMounts = bindMounts_;
    return std::make_unique<ChildProcess>(options);
}

std::string HalyardSandbox::mainLog() const {
    return TempDir::read(logDir() / "vn-bgp-halyard.log");
}

// The text is looked for before the deadline is checked, so even a zero time-out gets one look.
// Each round reads the whole file again and counts from its start, so `count` includes matches
// logged before this call.
bool HalyardSandbox::waitForLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (occurrences(mainLog(), text) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string HalyardSandbox::commandsLog() const {
    return TempDir::read(standinDir() / "commands.log");
}

std::vector<std::string> HalyardSandbox::secrets(const std::vector<std::string>& extra) const {
    // The encoded form of "7:<token>" needs its own entry, since a search for the plain token
    // would not find it inside a Basic credential.
    std::vector<std::string> all{kAgentToken, common::base64Encode(std::string(kAgentId) + ":" + kAgentToken),
                                 kPassword5, kPassword6};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::vector<std::string> HalyardSandbox::leakedSecrets(const std::vector<std::string>& extra) const {
    std::vector<std::string> leaks;
    const auto wanted = secrets(extra);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        const auto& file = entry.path();
        const bool logFile = file.string().starts_with((dir_ / "logs").string());
        const bool processOutput = file.filename() == "stdout.txt" || file.filename() == "stderr.txt";
        // Other files are skipped because some hold secrets on purpose, such as identity.json with
        // the token.
        if (!entry.is_regular_file() || (!logFile && !processOutput)) {
            continue;
        }
        const auto text = TempDir::read(file);
        // A secret is reported once per file, however often it occurs there.
        for (const auto& secret : wanted) {
            if (text.find(secret) != std::string::npos) {
                leaks.push_back(secret + " in " + file.string());
            }
        }
    }
    return leaks;
}

std::vector<fs::path> HalyardSandbox::temporaryFiles() const {
    std::vector<fs::path> found;
    for (const auto& directory : {filesRoot_ / "etc", filesRoot_ / "state"}) {
        std::error_code error;
        // With the error_code overloads a directory that does not exist ends the loop instead of
        // throwing, and so counts as having no temporary files. Subdirectories are not entered.
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            if (it->path().filename().string().ends_with(".tmp")) {
                found.push_back(it->path());
            }
        }
    }
    return found;
}

std::vector<std::string> HalyardSandbox::stateFileFailures() const {
    config::CollectorConfigurationProperties properties;
    properties.files.stateDir = (filesRoot_ / "state").string();
    std::vector<std::string> failures;
    // Each store is built and read inside its own try block, so one unreadable file does not hide
    // the state of the others.
    const auto attempt = [&failures](const char* file, const auto& read) {
        try {
            read();
        } catch (const std::exception& error) {
            failures.push_back(std::string(file) + ": " + error.what());
        }
    };
    attempt("runtime-config-applied-state.json",
            [&] { state::RuntimeConfigAppliedState(properties).readAppliedConfigs(); });
    attempt("monitor-bgp-session-reset-state.json",
            [&] { state::MonitorBgpSessionResetState(properties).readResets(); });
    attempt("monitor-bgp-session-snapshot.json",
            [&] { state::MonitorBgpSessionSnapshotState(properties).readSnapshots(); });
    return failures;
}

// The passwords are the constants that secrets() lists, so a run given this answer can be checked
// with leakedSecrets().
std::string standardCheckInAnswer(std::int64_t collectorAsn) {
    return std::string(R"({
  "agent": {"id": 7, "isEnabled": true},
  "collector": {"id": 3, "asn": )") +
           std::to_string(collectorAsn) +
           R"(, "peeringIpV4": "192.0.2.1", "peeringIpV6": "2001:db8::1", "isEnabled": true},
  "monitors": [
    {"id": 5, "asn": 65005, "ipAddress": "192.0.2.50", "password": ")" +
           HalyardSandbox::kPassword5 + R"(", "isEnabled": true, "lifecycleStage": "ENABLED"},
    {"id": 6, "asn": 65006, "ipAddress": "2001:db8::6", "password": ")" +
           HalyardSandbox::kPassword6 + R"(", "isEnabled": true, "lifecycleStage": "ENABLED"}
  ]})";
}

// Without sessions the result is just the banner, the column heads and the device row. Each
// session gets the same neighbor AS, 65005, whatever its address.
std::string protocolListing(const std::vector<ListedSession>& sessions) {
    std::string listing =
        "BIRD 2.0.12 ready.\n"
        "Access restricted\n"
        "Name       Proto      Table      State  Since         Info\n"
        "device1    Device     ---        up     2024-05-01 09:00:00.000  \n"
        "\n";
    for (const auto& session : sessions) {
        listing += session.protocolName + " BGP        ---        up     " + session.since +
                   "  Established   \n"
                   "  BGP state:          Established\n"
                   "    Neighbor address: " +
                   session.neighborAddress +
                   "\n"
                   "    Neighbor AS:      65005\n"
                   "\n";
    }
    return listing;
}

std::string protocolListingForMonitor5(const std::string& since) {
    return protocolListing({{"customer_router_5_v4", "192.0.2.50", since}});
}

std::optional<long> peakResidentKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of "VmHWM:"; stol then passes over the blanks and stops
            // before the unit, so "VmHWM:   2048 kB" gives 2048.
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

// Matches do not overlap, as the search resumes behind the previous one: "aa" occurs once in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace halyard::testing

namespace halyard::testing {

// A line with several matches is returned once, so the result can be shorter than what
// occurrences() counts.
std::vector<std::string> linesContaining(const std::string& log, const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Fields are read at fixed columns: 10:09:44.004 gives ((10 * 60 + 9) * 60 + 44) * 1000 + 4 =
// 36584004. A line too short or without the "T" yields -1, which no real time can equal. The date
// is ignored, so differences across midnight come out negative.
long millisOfDay(const std::string& logLine) {
    // 2026-12-21T10:09:44.004Z ...
    if (logLine.size() < 23 || logLine[10] != 'T') {
        return -1;
    }
    return ((std::stol(logLine.substr(11, 2)) * 60 + std::stol(logLine.substr(14, 2))) * 60 +
            std::stol(logLine.substr(17, 2))) *
               1000 +
           std::stol(logLine.substr(20, 3));
}

}  // namespace halyard::testing
