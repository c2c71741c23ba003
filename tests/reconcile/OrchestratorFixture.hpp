// The real orchestrator over real components, wired by the application context: temp
// directories for the three files and the state directory, a scripted CommandRunner behind birdc
// and sv, a manual clock, a scripted controller client, host network and name lookup, and
// captured log records.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <set>

#include "app/ApplicationContext.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/CheckInAnswers.hpp"
#include "support/ManualClock.hpp"
#include "support/SandboxProperties.hpp"
#include "support/ScriptedCapstanClient.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/ScriptedHostNetwork.hpp"
#include "support/ScriptedNameLookup.hpp"
#include "support/TempDir.hpp"

namespace halyard::testing {

class OrchestratorFixture : public ::testing::Test {
public:
    OrchestratorFixture() {
        dir_.write("identity.json", R"({"agent_id":"7","agent_token":"s3cret-token"})");
        const auto* user = ::getpwuid(::geteuid());
        const auto* group = ::getgrgid(::getegid());
        std::string envvars =
            std::string("BIRD_RUN_USER=") + user->pw_name + "\nBIRD_RUN_GROUP=" + group->gr_name + "\n";
        dir_.write("envvars", envvars);
        dir_.write("envvars-lg", envvars + "LOCAL_IP=203.0.113.5\n");
        response_.agent = {7, true, std::string("10.1.2.3")};
        response_.collector = {3, 65000, "192.0.2.1", "2001:db8::1", true};
        response_.monitors = {monitor(5, "192.0.2.50")};
        client_.onCheckIn = [this](const auto&) { return response_; };
        setServiceActive("bird", true);
        setServiceActive("bird-lg", true);
        setServiceActive("gobmp-collector", true);
    }

    // Marks a runit service as running or down for `sv status`.
    void setServiceActive(const std::string& name, bool active) {
        // Both replies carry exit code 0, so only the text tells a running service from one that
        // is down.
        runner_.onContains("sv status " + name,
                           {0, active ? "run: " + name + ": (pid 42) 100s\n" : "down: " + name + ": 5s\n", ""});
    }

    // Keeps earlier commands and log records, so assertions after several calls see them all
    // together.
    void cycle() { orchestrator_.refreshConfigurations(); }
    // One cycle with the recorded commands and log records of that cycle only.
    void freshCycle() {
        // Clearing has to come before the cycle. The client's checkIns and bootstraps are not
        // cleared and keep growing over the whole test, which is why a test looks at
        // checkIns.back() for the latest request.
        runner_.clearCalls();
        log_.clear();
        cycle();
    }

    std::vector<std::string> commands() const { return runner_.joinedCalls(); }
    // The recorded commands other than the activity tests and the protocol listing.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& c : runner_.joinedCalls()) {
            // Drops read-only queries by substring, so what remains are commands such as `sv stop
            // bird` or a birdc restart, in the order they were run.
            if (c.find("sv status") == std::string::npos && c.find("show protocols") == std::string::npos) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<std::string> lines() const { return log_.messages(); }
    bool logged(const std::string& text) const {
        for (const auto& m : log_.messages()) {
            // The whole message must match, not a part of it, and the level is not considered.
            if (m == text)
                return true;
        }
        return false;
    }
    std::string appliedStateText() const { return TempDir::read(dir_ / "state/runtime-config-applied-state.json"); }

    TempDir dir_;
    CapturingLogSink log_;
    ManualClock clock_{ManualClock::Instant(std::chrono::seconds(1'800'000'000))};
    ScriptedCommandRunner runner_;
    ScriptedCapstanClient client_;
    controller::CheckInResponse response_;
    ScriptedHostNetwork network_;
    ScriptedNameLookup nameLookup_;

    app::ApplicationContext context_{testing::propertiesUnder(dir_),
                                     {.commandRunner = runner_,
                                      .clock = clock_,
                                      .hostNetwork = network_,
                                      .nameLookup = nameLookup_,
                                      .controllerClient = &client_,
                                      .birdEnvvarsPath = dir_ / "envvars",
                                      .birdLgEnvvarsPath = dir_ / "envvars-lg"}};
    config::CollectorConfigurationProperties& properties_ = context_.properties();
    controller::IdentityService& identityService_ = context_.identityService();
    state::RuntimeConfigAppliedState& appliedState_ = context_.runtimeConfigAppliedState();
    reconcile::CollectorConfigurationOrchestrator& orchestrator_ = context_.orchestrator();
};

}  // namespace halyard::testing
