// The real orchestrator over real components: temp directories for the three files and the
// state directory, a scripted CommandRunner behind birdc and sv, a manual clock, a scripted
// controller client and captured log records.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <set>

#include "bird/BirdConfigFilePermissionsService.hpp"
#include "bird/BirdProtocolSessionParser.hpp"
#include "bird/BirdRuntimeControlService.hpp"
#include "bird/LocRibIpResolver.hpp"
#include "common/Errors.hpp"
#include "controller/CheckInApiService.hpp"
#include "controller/CheckInMapper.hpp"
#include "controller/IdentityService.hpp"
#include "host/HostNameResolver.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "reconcile/CollectorConfigurationOrchestrator.hpp"
#include "render/TemplateRenderingService.hpp"
#include "reset/MonitorBootstrapResetService.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "state/ConfigFileWriter.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/CheckInAnswers.hpp"
#include "support/ManualClock.hpp"
#include "support/ScriptedCapstanClient.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/ScriptedHostNetwork.hpp"
#include "support/ScriptedNameLookup.hpp"
#include "support/TempDir.hpp"

namespace halyard::testing {

class OrchestratorFixture : public ::testing::Test {
public:
    OrchestratorFixture() {
        properties_.files.ribInPath = (dir_ / "etc/bird/bird.conf").string();
        properties_.files.locRibPath = (dir_ / "etc/bird/bird-lg.conf").string();
        properties_.files.bmpCollectorPath = (dir_ / "etc/default/gobmp-collector").string();
        properties_.files.stateDir = (dir_ / "state").string();
        properties_.identity.file = (dir_ / "identity.json").string();
        properties_.supervisor.type = config::InitSystemType::RUNIT;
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
        runner_.onContains("sv status " + name,
                           {0, active ? "run: " + name + ": (pid 42) 100s\n" : "down: " + name + ": 5s\n", ""});
    }

    void cycle() { orchestrator_.refreshConfigurations(); }
    // One cycle with the recorded commands and log records of that cycle only.
    void freshCycle() {
        runner_.clearCalls();
        log_.clear();
        cycle();
    }

    std::vector<std::string> commands() const { return runner_.joinedCalls(); }
    // The recorded commands other than the activity tests and the protocol listing.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& c : runner_.joinedCalls()) {
            if (c.find("sv status") == std::string::npos && c.find("show protocols") == std::string::npos) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<std::string> lines() const { return log_.messages(); }
    bool logged(const std::string& text) const {
        for (const auto& m : log_.messages()) {
            if (m == text)
                return true;
        }
        return false;
    }
    std::string appliedStateText() const { return TempDir::read(dir_ / "state/runtime-config-applied-state.json"); }

    TempDir dir_;
    CapturingLogSink log_;
    config::CollectorConfigurationProperties properties_;
    ManualClock clock_{ManualClock::Instant(std::chrono::seconds(1'800'000'000))};
    ScriptedCommandRunner runner_;
    ScriptedCapstanClient client_;
    controller::CheckInResponse response_;
    ScriptedHostNetwork network_;

    controller::IdentityService identityService_{properties_};
    controller::CheckInApiService checkInApiService_{client_};
    controller::CheckInMapper checkInMapper_;
    host::PrimaryIpv4Resolver primaryIpv4Resolver_{network_};
    bird::LocRibIpResolver locRibIpResolver_{properties_, dir_ / "envvars-lg"};
    ScriptedNameLookup nameLookup_;
    host::HostNameResolver hostNameResolver_{nameLookup_};
    render::TemplateRenderingService templateRenderingService_{properties_, hostNameResolver_.lookup()};
    state::ConfigFileWriter configFileWriter_;
    bird::BirdConfigFilePermissionsService permissionsService_{dir_ / "envvars", dir_ / "envvars-lg"};
    bird::BirdProtocolSessionParser parser_{clock_};
    bird::BirdRuntimeControlService birdRuntimeControlService_{properties_, runner_, parser_};
    state::MonitorBgpSessionSnapshotState snapshotState_{properties_};
    state::MonitorBgpSessionResetState resetState_{properties_};
    state::RuntimeConfigAppliedState appliedState_{properties_};
    host::RestartAttemptThrottle throttle_{properties_, clock_};
    host::HostServiceSupervisor supervisor_{properties_, runner_};
    reset::MonitorSessionResetService monitorSessionResetService_{snapshotState_, resetState_, properties_, clock_,
                                                                  hostNameResolver_.lookup()};
    reset::MonitorBootstrapResetService monitorBootstrapResetService_{
        checkInApiService_, birdRuntimeControlService_, monitorSessionResetService_, throttle_, supervisor_,
        properties_};
    reconcile::CollectorConfigurationOrchestrator orchestrator_{checkInApiService_,
                                                                checkInMapper_,
                                                                primaryIpv4Resolver_,
                                                                locRibIpResolver_,
                                                                templateRenderingService_,
                                                                configFileWriter_,
                                                                permissionsService_,
                                                                birdRuntimeControlService_,
                                                                monitorSessionResetService_,
                                                                monitorBootstrapResetService_,
                                                                appliedState_,
                                                                throttle_,
                                                                supervisor_,
                                                                identityService_,
                                                                properties_,
                                                                &hostNameResolver_};
};

}  // namespace halyard::testing
