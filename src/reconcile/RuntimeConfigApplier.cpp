/*
 * Brings the running daemons in line with the configuration files just written, and stops them
 * when the agent or collector is disabled. For each target it compares the hash of the rendered
 * text with the hash last recorded as applied, then starts, restarts or reloads the service and
 * records the new hash only after that succeeded. A step that failed or was held back leaves the
 * old record in place, which is what makes a later cycle try again. The handlers log their own
 * failures, so trouble with one daemon does not keep the next from being handled.
 */
#include "reconcile/RuntimeConfigApplier.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/Hashing.hpp"
#include "common/Text.hpp"
#include "state/RuntimeConfigApplied.hpp"

namespace halyard::reconcile {

using state::FileWriteResult;
using state::RuntimeConfigTarget;

namespace {

// These labels are for log lines only; the names given to the supervisor and the throttle come
// from the properties.
constexpr const char* kBmpCollectorLabel = "BMP collector service";
constexpr const char* kBirdLabel = "BIRD service";
constexpr const char* kBirdLgLabel = "bird-lg service";

}  // namespace

RuntimeConfigApplier::RuntimeConfigApplier(bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
                                           bird::BirdRuntimeControlService& birdRuntimeControlService,
                                           reset::MonitorSessionResetService& monitorSessionResetService,
                                           state::RuntimeConfigAppliedState& runtimeConfigAppliedState,
                                           host::RestartAttemptThrottle& restartAttemptThrottle,
                                           host::ServiceSupervisor& serviceSupervisor,
                                           const config::CollectorConfigurationProperties& properties,
                                           const logging::Logger& log)
    : birdConfigFilePermissionsService_(birdConfigFilePermissionsService),
      birdRuntimeControlService_(birdRuntimeControlService),
      monitorSessionResetService_(monitorSessionResetService),
      runtimeConfigAppliedState_(runtimeConfigAppliedState),
      restartAttemptThrottle_(restartAttemptThrottle),
      serviceSupervisor_(serviceSupervisor),
      properties_(properties),
      log_(log) {}

void RuntimeConfigApplier::apply(const render::RenderedConfigs& rendered, const WriteResults& writeResults) {
    // Filled by position, and the three members have the same type, so swapping two texts would
    // compile and record hashes under the wrong target.
    const RuntimeConfigTargets<std::string> hashes{sha256(rendered.ribInConfig), sha256(rendered.locRibConfig),
                                                   sha256(rendered.gobmpConfig)};
    // Seeding comes before the read, so that records created here are already among the hashes
    // compared below.
    initializeRuntimeConfigAppliedStateIfMissing(hashes, writeResults);
    const auto appliedHashes = readAppliedRuntimeConfigHashes();
    const bool stateExists = runtimeConfigAppliedStateExists();
    // Runs whether or not a file changed, and ahead of the handlers, so that ownership and mode
    // are set before BIRD is started or told to load the file.
    reconcileBirdConfigFilePermissions();

    const auto config = [&](RuntimeConfigTarget target, const std::string& hash, FileWriteResult writeResult) {
        return TargetConfig{target, hash,
                            shouldApplyRuntimeConfig(target, hash, writeResult, appliedHashes, stateExists)};
    };
    const RuntimeConfigTargets<TargetConfig> configs{
        config(RuntimeConfigTarget::BIRD_RIB_IN, hashes.birdRibIn, writeResults.birdRibIn),
        config(RuntimeConfigTarget::BIRD_LG, hashes.birdLg, writeResults.birdLg),
        config(RuntimeConfigTarget::BMP_COLLECTOR, hashes.bmpCollector, writeResults.bmpCollector),
    };
    handleBmpCollectorRuntime(configs.bmpCollector);
    handleBirdRuntime(configs.birdRibIn);
    if (properties_.bird.lgEnabled) {
        handleBirdLgRuntime(configs.birdLg);
    }
}

std::string RuntimeConfigApplier::sha256(std::string_view text) {
    return common::sha256Hex(text);
}

// Without a state file there is nothing to compare with. Targets whose file was already up to date
// are recorded as applied, so a missing state file alone does not cause a reload or restart. A
// file that was written this cycle is left out: it gets applied because of its write result, and
// its hash is recorded only if that works.
void RuntimeConfigApplier::initializeRuntimeConfigAppliedStateIfMissing(
    const RuntimeConfigTargets<std::string>& runtimeConfigHashes, const WriteResults& runtimeConfigWriteResults) {
    try {
        std::vector<state::RuntimeConfigApplied> unchanged;
        const auto seedIfUnchanged = [&](RuntimeConfigTarget target, FileWriteResult writeResult,
                                         const std::string& hash) {
            if (writeResult == FileWriteResult::UNCHANGED) {
                unchanged.push_back(state::RuntimeConfigApplied{target, hash});
            }
        };
        seedIfUnchanged(RuntimeConfigTarget::BIRD_RIB_IN, runtimeConfigWriteResults.birdRibIn,
                        runtimeConfigHashes.birdRibIn);
        seedIfUnchanged(RuntimeConfigTarget::BIRD_LG, runtimeConfigWriteResults.birdLg, runtimeConfigHashes.birdLg);
        seedIfUnchanged(RuntimeConfigTarget::BMP_COLLECTOR, runtimeConfigWriteResults.bmpCollector,
                        runtimeConfigHashes.bmpCollector);
        runtimeConfigAppliedState_.initializeIfMissing(unchanged);
    } catch (...) {
        log_.error(std::current_exception(), "Failed to initialize runtime config applied state");
    }
}

// An empty map and no value mean different things to shouldApplyRuntimeConfig: the first says that
// nothing is recorded, the second that the records could not be read.
std::optional<RuntimeConfigApplier::AppliedHashes> RuntimeConfigApplier::readAppliedRuntimeConfigHashes() {
    try {
        AppliedHashes hashes;
        for (const auto& [target, applied] : runtimeConfigAppliedState_.readAppliedConfigs()) {
            hashes[target] = applied.configHash;
        }
        return hashes;
    } catch (...) {
        log_.error(std::current_exception(),
                   "Failed to read runtime config applied state; only current-cycle config changes will be applied");
        return std::nullopt;
    }
}

bool RuntimeConfigApplier::runtimeConfigAppliedStateExists() {
    try {
        return runtimeConfigAppliedState_.stateFileExists();
    } catch (...) {
        log_.error(std::current_exception(), "Failed to determine whether runtime config applied state exists");
        // Answering false on failure is the cautious choice: a target without a record is then not
        // applied merely for lacking one.
        return false;
    }
}

void RuntimeConfigApplier::reconcileBirdConfigFilePermissions() {
    try {
        birdConfigFilePermissionsService_.applyPermissionsFromEnv(
            properties_.files.ribInPath, birdConfigFilePermissionsService_.envvarsPath(), "bird");
        if (properties_.bird.lgEnabled) {
            birdConfigFilePermissionsService_.applyPermissionsFromEnv(
                properties_.files.locRibPath, birdConfigFilePermissionsService_.envvarsLgPath(), "bird-lg");
        }
    } catch (...) {
        log_.error(std::current_exception(), "Failed to reconcile BIRD config file ownership and mode");
    }
}

// A file written this cycle is applied regardless of the records. For an unchanged file the
// records decide: recorded hash A against rendered hash B means an earlier attempt did not get
// through, so it is applied now, while A against A needs nothing.
bool RuntimeConfigApplier::shouldApplyRuntimeConfig(RuntimeConfigTarget target, const std::string& configHash,
                                                    FileWriteResult writeResult,
                                                    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                                                    bool runtimeConfigAppliedStateExists) {
    if (writeResult != FileWriteResult::UNCHANGED) {
        return true;
    }
    // With unreadable records, applying would reload or restart unchanged services in each cycle
    // until the state could be read again.
    if (!appliedRuntimeConfigHashes) {
        return false;
    }
    auto recorded = appliedRuntimeConfigHashes->find(target);
    if (recorded == appliedRuntimeConfigHashes->end()) {
        // A state file that lacks this target means the target was never applied successfully, for
        // instance because its first load failed after the others had been seeded. Without a state
        // file the gap says nothing.
        return runtimeConfigAppliedStateExists;
    }
    return recorded->second != configHash;
}

// The collector takes up a new configuration by a restart, and a running one is left alone unless
// config.apply is set. A stopped one is started regardless of config.apply, and a successful start
// counts as applying the current file. If the throttle refuses or the command throws, the hash is
// not recorded.
void RuntimeConfigApplier::handleBmpCollectorRuntime(const TargetConfig& config) {
    try {
        const auto& serviceName = properties_.supervisor.bmpCollectorServiceName;
        if (serviceSupervisor_.isActive(serviceName)) {
            if (config.apply && restartServiceIfAllowed(serviceName, kBmpCollectorLabel)) {
                markRuntimeConfigApplied(config.target, config.configHash);
            }
        } else if (startServiceIfAllowed(serviceName, kBmpCollectorLabel)) {
            markRuntimeConfigApplied(config.target, config.configHash);
        }
    } catch (...) {
        log_.error(std::current_exception(), "Failed to supervise BMP collector service");
    }
}

void RuntimeConfigApplier::handleBirdRuntime(const TargetConfig& config) {
    handleBirdInstanceRuntime({properties_.supervisor.birdServiceName, kBirdLabel, "Failed to supervise BIRD service",
                               [this] { return birdRuntimeControlService_.validateConfiguration(); },
                               [this] { birdRuntimeControlService_.loadConfiguration(); }},
                              config);
}

void RuntimeConfigApplier::handleBirdLgRuntime(const TargetConfig& config) {
    handleBirdInstanceRuntime(
        {properties_.supervisor.birdLgServiceName, kBirdLgLabel, "Failed to supervise bird-lg service",
         [this] { return birdRuntimeControlService_.validateLgConfiguration(); },
         [this] { birdRuntimeControlService_.loadLgConfiguration(); }},
        config);
}

// A running BIRD is never restarted here: it is asked to load the file, which the restart throttle
// does not limit. A stopped one is started through the throttle and without the validation step.
// Both ways end in recording the hash, and an exception on the way skips that.
void RuntimeConfigApplier::handleBirdInstanceRuntime(const BirdInstance& instance, const TargetConfig& config) {
    try {
        if (!serviceSupervisor_.isActive(instance.serviceName)) {
            if (startServiceIfAllowed(instance.serviceName, instance.serviceLabel)) {
                markRuntimeConfigApplied(config.target, config.configHash);
            }
        } else if (config.apply && loadBirdConfigurationIfValid(instance.serviceLabel, instance.validateConfiguration,
                                                                instance.loadConfiguration)) {
            markRuntimeConfigApplied(config.target, config.configHash);
        }
    } catch (...) {
        log_.error(std::current_exception(), instance.failureLine);
    }
}

// A rejected configuration is not loaded, so the running BIRD keeps the one it has. Its hash stays
// unrecorded, so as long as the records can be read, later cycles validate the same file again and
// log the error again until it passes or the text changes.
bool RuntimeConfigApplier::loadBirdConfigurationIfValid(
    const std::string& serviceLabel, const std::function<host::CommandResult()>& validateConfiguration,
    const std::function<void()>& loadConfiguration) {
    const auto check = validateConfiguration();
    if (check.exitCode != 0) {
        // The standard error text is preferred; standard output is used when the former is blank,
        // so the log line still carries whatever the check printed.
        const auto& output = common::isBlank(check.stderrText) ? check.stdoutText : check.stderrText;
        log_.error(serviceLabel +
                   " configuration validation failed; skipping config load. details=" + common::trimmed(output));
        return false;
    }
    // Returns nothing, so a failed load can show itself only as an exception, which passes through
    // to the handler and keeps the hash from being recorded.
    loadConfiguration();
    return true;
}

bool RuntimeConfigApplier::startServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel) {
    return attemptServiceIfAllowed(serviceName, serviceLabel, false);
}

bool RuntimeConfigApplier::restartServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel) {
    return attemptServiceIfAllowed(serviceName, serviceLabel, true);
}

// Starts and restarts of a service share one grace period, keyed by service name, so a restart
// soon after a start is held back too. False means that no command was issued.
bool RuntimeConfigApplier::attemptServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel,
                                                   bool restart) {
    const std::string verb = restart ? "restart" : "start";
    const std::string subject = serviceLabel + " (" + serviceName + ")";
    if (!restartAttemptThrottle_.shouldAttemptRestart(serviceName)) {
        // The cast cuts off fractions: with 400 ms left it gives 0, which the log line raises to 1
        // so that it never claims an active period of 0s. With 2.9 s left it says 2s.
        auto remaining =
            std::chrono::duration_cast<std::chrono::seconds>(restartAttemptThrottle_.remainingGracePeriod(serviceName))
                .count();
        log_.warn("Skipping {} for {}; restart grace period still active for {}s", verb, subject,
                  std::max<std::int64_t>(1, remaining));
        return false;
    }
    // Recorded first, so that a command that then fails still uses up the grace period.
    restartAttemptThrottle_.recordRestartAttempt(serviceName);
    log_.info("Triggering " + verb + " for " + subject);
    if (restart) {
        serviceSupervisor_.restart(serviceName);
    } else {
        serviceSupervisor_.start(serviceName);
    }
    log_.info("Completed " + verb + " for " + subject);
    // Reached only when the command did not throw, so true lets the callers record the
    // configuration as applied.
    return true;
}

// By now the daemon already has the configuration, so a failure to save is logged and goes no
// further. The price is repeated work: the old record remains, so a later cycle sees a difference
// and loads or restarts once more.
void RuntimeConfigApplier::markRuntimeConfigApplied(RuntimeConfigTarget target, const std::string& configHash) {
    try {
        runtimeConfigAppliedState_.markApplied(target, configHash);
    } catch (...) {
        log_.error(std::current_exception(),
                   "Failed to persist runtime config applied state. target=" + std::string(state::toName(target)));
    }
}

// Runs in each cycle that finds the agent or collector disabled, and the stop commands go out
// without asking whether the services are active. The recorded hashes are not touched here. After
// re-enabling, the handlers find the services inactive and start them, subject to the throttle.
void RuntimeConfigApplier::stopCollectorRuntimeServices(bool agentEnabled, bool collectorEnabled) {
    log_.info(
        "Agent or collector is disabled; stopping collector runtime services and skipping config refresh. "
        "agentEnabled={} collectorEnabled={}",
        agentEnabled, collectorEnabled);
    monitorSessionResetService_.clearMonitorSessionResetState();
    const auto& supervisor = properties_.supervisor;
    stopService(supervisor.bmpCollectorServiceName, kBmpCollectorLabel);
    stopService(supervisor.birdServiceName, kBirdLabel);
    if (properties_.bird.lgEnabled) {
        stopService(supervisor.birdLgServiceName, kBirdLgLabel);
    }
}

// Catches for each service separately, so a collector that will not stop does not leave BIRD
// running. Stopping neither consults the throttle nor uses up its grace period.
void RuntimeConfigApplier::stopService(const std::string& serviceName, const std::string& serviceLabel) {
    const std::string subject = serviceLabel + " (" + serviceName + ")";
    try {
        log_.info("Triggering stop for " + subject);
        serviceSupervisor_.stop(serviceName);
        log_.info("Completed stop for " + subject);
    } catch (...) {
        log_.error(std::current_exception(), "Failed to stop " + subject);
    }
}

}  // namespace halyard::reconcile
