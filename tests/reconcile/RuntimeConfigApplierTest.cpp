/*
 * Runs the applier over real services in a temp directory: first with a failing restart, then with
 * a state file that cannot be written, and last its decision function alone. The scripted runner
 * answers and records the commands, so a test reads daemon actions from the calls, and failures
 * from the captured log. Replies and properties must be set before apply runs.
 */
#include "reconcile/RuntimeConfigApplier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bird/BirdProtocolSessionParser.hpp"
#include "common/Hashing.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/ManualClock.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/TempDir.hpp"

namespace halyard::reconcile {
namespace {

using state::FileWriteResult;
using state::RuntimeConfigTarget;
using ::testing::ElementsAre;

constexpr const char* kCheck = "birdc -s /run/bird.ctl configure check";
constexpr const char* kLoad = "birdc -s /run/bird.ctl configure";

// The applier over real components: the state directory in a temp directory, runit and birdc
// behind a scripted command runner, every service running.
class RuntimeConfigApplierTest : public ::testing::Test {
protected:
    // The members, applier_ included, are already constructed when this body runs, so a component
    // that copied a path or the supervisor type in its constructor would miss the values set here.
    RuntimeConfigApplierTest() {
        properties_.files.ribInPath = (dir_ / "bird.conf").string();
        properties_.files.locRibPath = (dir_ / "bird-lg.conf").string();
        properties_.files.stateDir = (dir_ / "state").string();
        properties_.supervisor.type = config::InitSystemType::RUNIT;
        for (const auto* service : {"bird", "bird-lg", "gobmp-collector"}) {
            runner_.onContains(std::string("sv status ") + service,
                               {0, std::string("run: ") + service + ": (pid 42) 100s\n", ""});
        }
        rendered_.ribInConfig = "rib-in\n";
        rendered_.locRibConfig = "loc-rib\n";
        rendered_.gobmpConfig = "gobmp\n";
    }

    // CREATED needs no stored hash to be applied, as the first row of the decision table shows, so
    // no state has to be prepared.
    void applyAllCreated() {
        applier_.apply(rendered_, {FileWriteResult::CREATED, FileWriteResult::CREATED, FileWriteResult::CREATED});
    }
    // Drops the status queries but keeps call order, so ElementsAre also fails on an extra,
    // repeated or misplaced command.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& call : runner_.joinedCalls()) {
            if (call.find("sv status") == std::string::npos) {
                out.push_back(call);
            }
        }
        return out;
    }
    std::vector<std::string> errorLines() const { return log_.messages(spdlog::level::err); }

    // Members are built in this order and destroyed in reverse: the directory, properties, clock
    // and runner come first because the services below take them or paths derived from them.
    testing::TempDir dir_;
    testing::CapturingLogSink log_;
    config::CollectorConfigurationProperties properties_;
    testing::ManualClock clock_;
    testing::ScriptedCommandRunner runner_;
    render::RenderedConfigs rendered_;

    bird::BirdConfigFilePermissionsService permissionsService_{dir_ / "envvars", dir_ / "envvars-lg"};
    bird::BirdProtocolSessionParser parser_{clock_};
    bird::BirdRuntimeControlService birdRuntimeControlService_{properties_, runner_, parser_};
    state::MonitorBgpSessionSnapshotState snapshotState_{properties_};
    state::MonitorBgpSessionResetState resetState_{properties_};
    reset::MonitorSessionResetService monitorSessionResetService_{snapshotState_, resetState_, properties_, clock_};
    state::RuntimeConfigAppliedState appliedState_{properties_};
    host::RestartAttemptThrottle throttle_{properties_, clock_};
    host::HostServiceSupervisor supervisor_{properties_, runner_};
    logging::Logger logger_{"halyard.reconcile.RuntimeConfigApplierTest"};
    RuntimeConfigApplier applier_{permissionsService_,
                                  birdRuntimeControlService_,
                                  monitorSessionResetService_,
                                  appliedState_,
                                  throttle_,
                                  supervisor_,
                                  properties_,
                                  logger_};
};

// The collector fails first, and BIRD still gets its check and load. No bird-lg command is
// expected because lgEnabled keeps its default.
TEST_F(RuntimeConfigApplierTest, AFailingRestartIsNotRecordedAndTheBirdInstanceIsStillApplied) {
    runner_.onExact("sv restart gobmp-collector", {1, "", "fail: gobmp-collector: timeout"});
    applyAllCreated();
    EXPECT_THAT(actions(), ElementsAre("sv restart gobmp-collector", kCheck, kLoad));
    // ASSERT, because back() on an empty record list would be undefined.
    ASSERT_THAT(errorLines(), ElementsAre("Failed to supervise BMP collector service"));
    EXPECT_TRUE(log_.records().back().error);
    const auto applied = appliedState_.readAppliedConfigs();
    // Leaving the collector out is what lets a later cycle apply it again: UNCHANGED with no hash
    // for the target is applied when exists is true.
    EXPECT_EQ(applied.keys(), std::vector{RuntimeConfigTarget::BIRD_RIB_IN});
    EXPECT_EQ(applied.at(RuntimeConfigTarget::BIRD_RIB_IN).configHash, common::sha256Hex("rib-in\n"));
}

TEST_F(RuntimeConfigApplierTest, ARecordThatCannotBeWrittenIsLoggedPerTargetAfterTheDaemonTookIt) {
    // A directory where the state file belongs: it exists, cannot be read and cannot be replaced.
    std::filesystem::create_directories(dir_ / "state" / state::RuntimeConfigAppliedState::kFileName);
    // Set after construction but before apply; it brings in the two bird-lg commands below.
    properties_.bird.lgEnabled = true;
    applyAllCreated();
    EXPECT_THAT(actions(),
                ElementsAre("sv restart gobmp-collector", kCheck, kLoad, "birdc -s /run/bird-lg.ctl configure check",
                            "birdc -s /run/bird-lg.ctl configure"));
    // One read failure, then one write failure per target in the order the targets were applied;
    // none of them held back a daemon command.
    EXPECT_THAT(errorLines(),
                ElementsAre("Failed to read runtime config applied state; only current-cycle config changes will be "
                            "applied",
                            "Failed to persist runtime config applied state. target=BMP_COLLECTOR",
                            "Failed to persist runtime config applied state. target=BIRD_RIB_IN",
                            "Failed to persist runtime config applied state. target=BIRD_LG"));
    for (const auto& record : log_.records()) {
        if (record.level == spdlog::level::err) {
            EXPECT_TRUE(record.error) << record.message;
        }
    }
}

TEST(RuntimeConfigApplierDecisionTest, ShouldApplyFollowsItsFourRules) {
    using FWR = state::FileWriteResult;
    using Hashes = RuntimeConfigApplier::AppliedHashes;
    const auto target = RuntimeConfigTarget::BIRD_RIB_IN;
    struct Case {
        FWR result;
        std::optional<Hashes> applied;
        bool exists;
        bool apply;
    };
    // CREATED and UPDATED apply even without a hash or with an equal one. For UNCHANGED, nullopt
    // applies nothing, while an empty map applies if exists is true. With a hash, only a
    // difference applies: "h" against "h" does not, "h" against "H" does, so the comparison is
    // case-sensitive.
    const Case cases[] = {
        {FWR::CREATED, std::nullopt, false, true},
        {FWR::UPDATED, Hashes{{target, "h"}}, true, true},
        {FWR::UNCHANGED, std::nullopt, true, false},
        {FWR::UNCHANGED, Hashes{}, true, true},
        {FWR::UNCHANGED, Hashes{}, false, false},
        {FWR::UNCHANGED, Hashes{{target, "h"}}, true, false},
        {FWR::UNCHANGED, Hashes{{target, "H"}}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RuntimeConfigApplier::shouldApplyRuntimeConfig(target, "h", c.result, c.applied, c.exists), c.apply);
    }
    // Hashes are compared as text, so the digest has to stay lower-case hex: another case would no
    // longer match those already stored.
    EXPECT_EQ(RuntimeConfigApplier::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace halyard::reconcile
