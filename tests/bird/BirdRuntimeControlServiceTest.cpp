/*
 * These tests pin down which birdc argument vectors the control service hands to its command
 * runner and what it does with each outcome. No process is started: a scripted runner records the
 * vectors and answers with a canned result or exception, while a log sink captures what the
 * service writes. Most tests go through a shared list of operations whose positions matter, since
 * several of them pick entries by index. Outcomes fall into three groups: required commands throw
 * on a non-zero exit, configuration checks return the result whatever its status, and session
 * collection logs the error and returns an empty list.
 */
#include "bird/BirdRuntimeControlService.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Errors.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/ManualClock.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/TempDir.hpp"

namespace halyard::bird {

namespace {

using Argv = std::vector<std::string>;

class BirdRuntimeControlServiceTest : public ::testing::Test {
protected:
    // Tests change these settings after service_ is built and expect the next call to use the new
    // values, so the service has to read them per call. Members are built in declaration order, so
    // the settings, runner and clock must stay above the parser and service that take them.
    config::CollectorConfigurationProperties properties_;
    testing::ScriptedCommandRunner runner_;
    testing::ManualClock clock_;
    BirdProtocolSessionParser parser_{clock_};
    BirdRuntimeControlService service_{properties_, runner_, parser_};
    testing::CapturingLogSink logs_;

    // Runs one operation and returns the single argument vector it gave the runner.
    Argv argvOf(const std::function<void(BirdRuntimeControlService&)>& operation) {
        // Clearing first lets one test call this helper repeatedly and still count exactly one
        // command per operation.
        runner_.clearCalls();
        operation(service_);
        EXPECT_EQ(runner_.calls().size(), 1u);
        // EXPECT_EQ does not stop the test, so the empty case is guarded before front() is used.
        return runner_.calls().empty() ? Argv{} : runner_.calls().front();
    }

    // Answers every command with the given result, whatever its exit status; some tests pass 0 to
    // script a success. Tests call it again to replace the previous answer, so they depend on the
    // newest matching rule winning.
    void failWith(host::CommandResult result) {
        runner_.on([](const Argv&) { return true; }, [result](const Argv&) { return result; });
    }

    // Returns the message of the IllegalStateError the operation throws. Any other exception type
    // passes through and fails the test, and no exception at all is recorded as a failure with an
    // empty message.
    std::string failureOf(const std::function<void(BirdRuntimeControlService&)>& operation) {
        try {
            operation(service_);
        } catch (const common::IllegalStateError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no IllegalStateError";
        return {};
    }
};

struct Operation {
    const char* name;
    std::function<void(BirdRuntimeControlService&)> run;
};

// The order is part of the contract: tests use positions such as 0 for the listing and 5 for the
// second socket's check, so a new entry belongs at the end.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all{
        {"queryProtocols", [](auto& s) { s.queryProtocols(); }},
        {"collectSessions", [](auto& s) { s.collectSessions(); }},
        {"restartProtocol", [](auto& s) { s.restartProtocol("customer_router_7_v4"); }},
        {"validateConfiguration", [](auto& s) { s.validateConfiguration(); }},
        {"loadConfiguration", [](auto& s) { s.loadConfiguration(); }},
        {"validateLgConfiguration", [](auto& s) { s.validateLgConfiguration(); }},
        {"loadLgConfiguration", [](auto& s) { s.loadLgConfiguration(); }},
    };
    return all;
}

}  // namespace

TEST_F(BirdRuntimeControlServiceTest, ArgumentVectorsWithDefaultSettings) {
    // Matched to operations() by index, so an added operation needs its vector at the same
    // position here. Only the two listing operations carry -r, and the last two use the other
    // socket.
    const std::vector<Argv> expected{
        {"birdc", "-r", "-s", "/run/bird.ctl", "show", "protocols", "all"},
        {"birdc", "-r", "-s", "/run/bird.ctl", "show", "protocols", "all"},
        {"birdc", "-s", "/run/bird.ctl", "restart", "customer_router_7_v4"},
        {"birdc", "-s", "/run/bird.ctl", "configure", "check"},
        {"birdc", "-s", "/run/bird.ctl", "configure"},
        {"birdc", "-s", "/run/bird-lg.ctl", "configure", "check"},
        {"birdc", "-s", "/run/bird-lg.ctl", "configure"},
    };
    for (std::size_t i = 0; i < operations().size(); ++i) {
        EXPECT_EQ(argvOf(operations()[i].run), expected[i]) << operations()[i].name;
    }
}

TEST_F(BirdRuntimeControlServiceTest, BlankSocketSettingDropsOnlyItsOwnSocket) {
    // A setting of only blanks counts as unset: both "-s" and the path disappear, while -r stays.
    // The other socket's commands keep their own path.
    properties_.bird.socketPath = " \t ";
    properties_.bird.lgSocketPath = "/tmp/lg.ctl";
    EXPECT_EQ(argvOf(operations()[0].run), (Argv{"birdc", "-r", "show", "protocols", "all"}));
    EXPECT_EQ(argvOf(operations()[2].run), (Argv{"birdc", "restart", "customer_router_7_v4"}));
    EXPECT_EQ(argvOf(operations()[4].run), (Argv{"birdc", "configure"}));
    EXPECT_EQ(argvOf(operations()[5].run), (Argv{"birdc", "-s", "/tmp/lg.ctl", "configure", "check"}));

    properties_.bird.socketPath = "/tmp/rib-in.ctl";
    properties_.bird.lgSocketPath = "";
    EXPECT_EQ(argvOf(operations()[3].run), (Argv{"birdc", "-s", "/tmp/rib-in.ctl", "configure", "check"}));
    EXPECT_EQ(argvOf(operations()[5].run), (Argv{"birdc", "configure", "check"}));
    EXPECT_EQ(argvOf(operations()[6].run), (Argv{"birdc", "configure"}));
}

TEST_F(BirdRuntimeControlServiceTest, BirdcPathAndArgumentsAreNeverSplit) {
    properties_.bird.birdcPath = "/opt/bird tools/birdc";
    EXPECT_EQ(argvOf(operations()[0].run).front(), "/opt/bird tools/birdc");
    // Unlike a blank socket path, a blank program path is passed on as it stands.
    properties_.bird.birdcPath = " ";
    EXPECT_EQ(argvOf(operations()[4].run), (Argv{" ", "-s", "/run/bird.ctl", "configure"}));

    properties_.bird.birdcPath = "birdc";
    // A protocol name with any visible text stays one argument with its outer blanks kept; an
    // empty or blank name is left out entirely.
    EXPECT_EQ(argvOf([](auto& s) { s.restartProtocol(" a b "); }),
              (Argv{"birdc", "-s", "/run/bird.ctl", "restart", " a b "}));
    EXPECT_EQ(argvOf([](auto& s) { s.restartProtocol(""); }), (Argv{"birdc", "-s", "/run/bird.ctl", "restart"}));
    EXPECT_EQ(argvOf([](auto& s) { s.restartProtocol(" \t"); }), (Argv{"birdc", "-s", "/run/bird.ctl", "restart"}));
}

TEST_F(BirdRuntimeControlServiceTest, RequiredCommandsFailOnNonZeroExitWithTrimmedDetails) {
    failWith({1, "out text", "  bird.conf:3:1 syntax error\n"});
    EXPECT_EQ(failureOf([](auto& s) { s.loadConfiguration(); }),
              "Command failed: birdc -s /run/bird.ctl configure (exit=1) details=bird.conf:3:1 syntax error");

    // The third field is blank after trimming, so the details come from the second, also trimmed.
    // In the case above both have text and the third wins; in the next both are empty and the
    // message ends at "details=".
    failWith({2, "\n  Access denied \n", " \n\t"});
    EXPECT_EQ(failureOf([](auto& s) { s.restartProtocol("customer_router_7_v4"); }),
              "Command failed: birdc -s /run/bird.ctl restart customer_router_7_v4 (exit=2) details=Access denied");

    failWith({137, "", ""});
    EXPECT_EQ(failureOf([](auto& s) { s.loadLgConfiguration(); }),
              "Command failed: birdc -s /run/bird-lg.ctl configure (exit=137) details=");

    failWith({1, "", "Unable to connect to server control socket (/run/bird.ctl): No such file or directory"});
    EXPECT_EQ(failureOf([](auto& s) { s.queryProtocols(); }),
              "Command failed: birdc -r -s /run/bird.ctl show protocols all (exit=1) details=Unable to connect to "
              "server control socket (/run/bird.ctl): No such file or directory");
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BirdRuntimeControlServiceTest, ChecksReturnTheirResultWhateverTheStatus) {
    const host::CommandResult failed{1, "Reading configuration from /etc/bird/bird.conf\n", "bird.conf:9:5 error\n"};
    failWith(failed);
    // Compares the whole result, so the exit status 1 and the untrimmed line breaks must come
    // through as they were.
    EXPECT_EQ(service_.validateConfiguration(), failed);
    EXPECT_EQ(service_.validateLgConfiguration(), failed);
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BirdRuntimeControlServiceTest, ListingIsReturnedUntouched) {
    // Leading blanks and trailing line breaks must survive, and the third field is ignored when
    // the exit status is 0.
    failWith({0, "  BIRD 2.0.12 ready.\n\n", "noise"});
    EXPECT_EQ(service_.queryProtocols(), "  BIRD 2.0.12 ready.\n\n");
}

TEST_F(BirdRuntimeControlServiceTest, CollectSessionsParsesTheListing) {
    failWith({0, testing::TempDir::read(HALYARD_FIXTURES_DIR "/bird/rib-in-show-protocols-all.txt"), ""});
    auto sessions = service_.collectSessions();
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0].ipAddress, "127.0.0.2");
    EXPECT_EQ(sessions[0].state, controller::BgpSessionState::ESTABLISHED);
    EXPECT_EQ(sessions[3].ipAddress, "2001:db8::14");
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BirdRuntimeControlServiceTest, CollectSessionsLogsAnyFailureAndReturnsNothing) {
    // Each entry installs its rule only when called, so every round meets its own failure. The
    // first fails through the exit status; the others make the runner itself throw, ending with a
    // plain std::runtime_error to show that the catch is not limited to the project's own error
    // types.
    const std::vector<std::function<void()>> failures{
        [&] {
            failWith({1, "Access denied", ""});
        },
        [&] {
            runner_.onContainsThrow(
                "birdc",
                std::make_exception_ptr(common::IoError("Cannot run program \"birdc\": No such file or directory")));
        },
        [&] { runner_.onContainsThrow("birdc", std::make_exception_ptr(common::TimeoutError("timed out"))); },
        [&] { runner_.onContainsThrow("birdc", std::make_exception_ptr(std::runtime_error("unexpected"))); },
    };
    const std::vector<std::string> summaries{
        "Command failed: birdc -r -s /run/bird.ctl show protocols all (exit=1) details=Access denied",
        "Cannot run program \"birdc\": No such file or directory", "timed out", "unexpected"};
    for (std::size_t i = 0; i < failures.size(); ++i) {
        // Without this, records from earlier rounds would break the count of one below.
        logs_.clear();
        failures[i]();
        EXPECT_TRUE(service_.collectSessions().empty());
        auto records = logs_.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, spdlog::level::err);
        EXPECT_EQ(records[0].logger, "halyard.bird.BirdRuntimeControlService");
        EXPECT_EQ(records[0].message, "Failed to collect BGP sessions from local BIRD runtime");
        EXPECT_EQ(records[0].errorSummary(), summaries[i]);
    }
}

TEST_F(BirdRuntimeControlServiceTest, RunnerFailuresReachTheCallerUnchanged) {
    runner_.onContainsThrow("birdc",
                            std::make_exception_ptr(common::IoError("Cannot run program \"birdc\": No such file")));
    for (const auto& operation : operations()) {
        // Skipped because it turns failures into a log record and an empty list. The std::string
        // makes this a comparison of text rather than of pointers.
        if (std::string(operation.name) == "collectSessions")
            continue;
        try {
            operation.run(service_);
            ADD_FAILURE() << operation.name << " did not fail";
        } catch (const common::IoError& error) {
            EXPECT_STREQ(error.what(), "Cannot run program \"birdc\": No such file") << operation.name;
        }
    }
    // Operations that throw leave the logging to their caller.
    EXPECT_TRUE(logs_.records().empty());
}

}  // namespace halyard::bird
