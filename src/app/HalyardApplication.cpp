#include "app/HalyardApplication.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/ApplicationContext.hpp"
#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "config/SettingSources.hpp"
#include "host/ProcessCommandRunner.hpp"
#include "host/SystemHostNetwork.hpp"
#include "host/SystemNameLookup.hpp"
#include "logging/LogOutput.hpp"
#include "logging/Logger.hpp"
#include "schedule/Clock.hpp"
#include "schedule/ClockConfiguration.hpp"
#include "schedule/CollectorConfigurationSchedulerConfiguration.hpp"
#include "schedule/SchedulerThread.hpp"

extern char** environ;

namespace halyard::app {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Blocked before any thread exists, so every thread inherits the mask and the stop signals are
// only ever taken by the sigwait below. A closed standard output must not kill the process.
void prepareSignals() {
    sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int waitForStopSignal() {
    sigset_t set = stopSignalSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

logging::LogOutputOptions logOutputOptions(const config::SettingSources& sources) {
    logging::LogOutputOptions options;
    if (auto logPath = sources.get("log-path"); logPath && !common::isBlank(*logPath)) {
        options.logPath = *logPath;
    }
    if (auto appName = sources.get("halyard.syslog.app-name"); appName && !common::isBlank(*appName)) {
        options.appName = *appName;
    }
    for (const auto& profile : sources.activeProfiles()) {
        options.local = options.local || profile == "local";
    }
    return options;
}

// The host itself: its programs, its clock in the host's zone, its network stack and its resolver.
struct HostWorld {
    host::ProcessCommandRunner commandRunner;
    std::shared_ptr<schedule::Clock> clock = schedule::ClockConfiguration::clock();
    host::SystemHostNetwork hostNetwork;
    host::SystemNameLookup nameLookup;

    OutsideWorld world() {
        return {.commandRunner = commandRunner, .clock = *clock, .hostNetwork = hostNetwork, .nameLookup = nameLookup};
    }
};

void reportStartupFailure(const std::exception_ptr& error) {
    std::cerr << "Halyard failed to start: " << common::formatTrace(error) << std::endl;
}

}  // namespace

int HalyardApplication::main(int argc, char** argv) {
    logging::setCurrentThreadName("main");
    prepareSignals();
    logging::installDefaultLogOutput();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    config::SettingSources sources;
    try {
        sources = config::SettingSources::gather(args, environmentEntries(), std::filesystem::current_path());
        logging::configureLogOutput(logOutputOptions(sources));
        logging::applyLogLevels(sources.entriesWithPrefix("logging.level."));
    } catch (...) {
        // No log output exists yet, or only the default one on standard error.
        reportStartupFailure(std::current_exception());
        return 1;
    }

    logging::Logger logger("halyard.app.HalyardApplication");
    // The context and the host world it uses live until the process ends; they are left to the
    // operating system at the stop so that no component is destroyed while an interrupted cycle
    // may still touch it.
    std::unique_ptr<HostWorld> hostWorld;
    std::unique_ptr<ApplicationContext> context;
    auto schedulerThread = std::make_unique<schedule::SchedulerThread>();
    bool scheduled = false;
    try {
        hostWorld = std::make_unique<HostWorld>();
        context = std::make_unique<ApplicationContext>(sources, hostWorld->world());
        context->completeStartup();
        auto cron = schedule::CollectorConfigurationSchedulerConfiguration::scheduleFor(context->properties());
        if (cron) {
            // Only cycles use the state directory: a start-up without them leaves it untouched.
            context->claimStateDirectory();
            auto& scheduler = context->scheduler();
            schedulerThread->start(*cron, schedule::hostTimeZone(), [&scheduler] { scheduler.run(); });
            scheduled = true;
        }
        context->startupLogger().logStartupVersion();
    } catch (...) {
        auto error = std::current_exception();
        logger.error(error, "Application run failed");
        reportStartupFailure(error);
        schedulerThread->stop(std::chrono::milliseconds(0));
        std::fflush(nullptr);
        ::_exit(1);
    }

    if (!scheduled) {
        return 0;
    }
    int signal = waitForStopSignal();
    schedulerThread->stop(schedule::SchedulerThread::kStopGrace);
    std::fflush(nullptr);
    ::_exit(128 + signal);
}

}  // namespace halyard::app
