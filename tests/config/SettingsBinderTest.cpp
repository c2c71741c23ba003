/*
 * Checks the whole path from raw settings to the typed configuration: command-line arguments,
 * environment entries and files in a directory are gathered into `SettingSources`, and
 * `SettingsBinder` turns those into `CollectorConfigurationProperties`. A test first writes its
 * files, then binds, then compares fields or the text of the error. The cases cover defaults, key
 * spelling, precedence, empty text, placeholders and error messages. Comparison with a
 * default-constructed configuration serves as the proof that nothing was changed.
 */
#include "config/SettingsBinder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/BindingError.hpp"
#include "support/TempDir.hpp"

namespace halyard::config {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

// Gives the tests a directory for settings files and two ways to bind: one for the resulting
// configuration, one for the error text. googletest builds a new fixture object for each test, so
// each has its own `TempDir` member.
class SettingsBinderTest : public ::testing::Test {
protected:
    // Files have to be written to `dir_` before this call, as the sources are gathered anew each
    // time. `env` holds NAME=value strings, so a test can supply variables without altering the
    // process environment.
    CollectorConfigurationProperties bind(const std::vector<std::string>& args = {},
                                          const std::vector<std::string>& env = {}) {
        return SettingsBinder::bindProperties(SettingSources::gather(args, env, dir_.path()));
    }
    // The message of the binding error that `args` cause.
    std::string bindingError(const std::vector<std::string>& args) {
        // Only `BindingError` is caught. Another exception type leaves the helper and fails the
        // test, so a wrong error class cannot pass as a matching message.
        try {
            bind(args);
        } catch (const BindingError& error) {
            return error.what();
        }
        // `ADD_FAILURE` records the failure and carries on; `FAIL` would not compile here, since
        // it returns without a value and this function returns a string.
        ADD_FAILURE() << "expected a binding error";
        return "";
    }

    testing::TempDir dir_;
};

}  // namespace

TEST_F(SettingsBinderTest, NoSettingsGiveEveryDefault) {
    auto p = bind();
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.schedulerCron, "*/30 * * * * *");
    EXPECT_EQ(p.monitorReset.restartObservationTimeout, 5min);
    EXPECT_EQ(p.proxy.baseUrl, "http://127.0.0.1:8778");
    EXPECT_EQ(p.identity.file, "/var/lib/vn-agent/identity.json");
    EXPECT_EQ(p.files.ribInPath, "/etc/bird/bird.conf");
    EXPECT_EQ(p.files.locRibPath, "/etc/bird/bird-lg.conf");
    EXPECT_EQ(p.files.bmpCollectorPath, "/etc/default/gobmp-collector");
    EXPECT_EQ(p.files.stateDir, "/var/lib/vn-bgp-halyard");
    EXPECT_EQ(p.bird.birdcPath, "birdc");
    EXPECT_EQ(p.bird.socketPath, "/run/bird.ctl");
    EXPECT_EQ(p.bird.lgSocketPath, "/run/bird-lg.ctl");
    EXPECT_FALSE(p.bird.lgEnabled);
    EXPECT_EQ(p.supervisor.type, InitSystemType::AUTO);
    EXPECT_EQ(p.supervisor.birdServiceName, "bird");
    EXPECT_EQ(p.supervisor.birdLgServiceName, "bird-lg");
    EXPECT_EQ(p.supervisor.bmpCollectorServiceName, "gobmp-collector");
    EXPECT_EQ(p.supervisor.restartGracePeriod, 1min);
    EXPECT_EQ(p.syslog.host, "localhost");
    EXPECT_EQ(p.syslog.port, 514);
    EXPECT_EQ(p.syslog.facility, "LOCAL0");
    EXPECT_EQ(p.syslog.appName, "vn-bgp-halyard");
    // This compares the binder's result with the defaults of the struct itself. The literals above
    // are still needed: if a default in the struct changed, both sides of this comparison would
    // change together.
    EXPECT_EQ(p, CollectorConfigurationProperties{});
}

TEST_F(SettingsBinderTest, EveryFieldHasItsKey) {
    // A field whose key is not looked up keeps its default, for instance a grace period of one
    // minute instead of 90 ms. Similar fields get different values (b1, b2, b3), so two swapped
    // keys show up as well.
    dir_.write("application.properties", R"(halyard.enabled=false
halyard.scheduler-cron=0 * * * * *
halyard.monitor-reset.restart-observation-timeout=PT10M
halyard.proxy.base-url=http://10.0.0.1:9000
halyard.identity.file=/id.json
halyard.files.rib-in-path=/a.conf
halyard.files.loc-rib-path=/b.conf
halyard.files.bmp-collector-path=/c.env
halyard.files.state-dir=/state
halyard.bird.birdc-path=/usr/sbin/birdc
halyard.bird.socket-path=/s1
halyard.bird.lg-socket-path=/s2
halyard.bird.lg-enabled=on
halyard.supervisor.type=runit
halyard.supervisor.bird-service-name=b1
halyard.supervisor.bird-lg-service-name=b2
halyard.supervisor.bmp-collector-service-name=b3
halyard.supervisor.restart-grace-period=90
halyard.syslog.host=logs.example
halyard.syslog.port=0x202
halyard.syslog.facility=LOCAL7
halyard.syslog.app-name=collector
)");
    auto p = bind();
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.schedulerCron, "0 * * * * *");
    EXPECT_EQ(p.monitorReset.restartObservationTimeout, 10min);
    EXPECT_EQ(p.proxy.baseUrl, "http://10.0.0.1:9000");
    EXPECT_EQ(p.identity.file, "/id.json");
    EXPECT_EQ(p.files.ribInPath, "/a.conf");
    EXPECT_EQ(p.files.locRibPath, "/b.conf");
    EXPECT_EQ(p.files.bmpCollectorPath, "/c.env");
    EXPECT_EQ(p.files.stateDir, "/state");
    EXPECT_EQ(p.bird.birdcPath, "/usr/sbin/birdc");
    EXPECT_EQ(p.bird.socketPath, "/s1");
    EXPECT_EQ(p.bird.lgSocketPath, "/s2");
    EXPECT_TRUE(p.bird.lgEnabled);
    EXPECT_EQ(p.supervisor.type, InitSystemType::RUNIT);
    EXPECT_EQ(p.supervisor.birdServiceName, "b1");
    EXPECT_EQ(p.supervisor.birdLgServiceName, "b2");
    EXPECT_EQ(p.supervisor.bmpCollectorServiceName, "b3");
    EXPECT_EQ(p.supervisor.restartGracePeriod, 90ms);  // a bare number is milliseconds
    EXPECT_EQ(p.syslog.host, "logs.example");
    // The file says 0x202, which is 2 * 256 + 2 = 514, so hexadecimal also works through the
    // binder.
    EXPECT_EQ(p.syslog.port, 514);
    EXPECT_EQ(p.syslog.facility, "LOCAL7");
    EXPECT_EQ(p.syslog.appName, "collector");
}

TEST_F(SettingsBinderTest, RelaxedKeysInYamlAndTheEnvironmentForm) {
    // Camel case in YAML reaches the same field as the dashed spelling: `lgEnabled` stands for
    // `lg-enabled`.
    dir_.write("application.yaml", R"(
halyard:
  bird:
    lgEnabled: true
  supervisor:
    type: Open-RC
    restartGracePeriod: 1m
)");
    // In environment names an underscore separates the levels and dashes are left out, so
    // MONITORRESET matches `monitor-reset`. Writing MONITOR_RESET would put a level break where
    // the key has a dash.
    auto p = bind({}, {"HALYARD_MONITORRESET_RESTARTOBSERVATIONTIMEOUT=2h", "HALYARD_SYSLOG_APPNAME=from-env"});
    EXPECT_TRUE(p.bird.lgEnabled);
    EXPECT_EQ(p.supervisor.type, InitSystemType::OPENRC);
    EXPECT_EQ(p.supervisor.restartGracePeriod, 1min);
    EXPECT_EQ(p.monitorReset.restartObservationTimeout, 2h);
    EXPECT_EQ(p.syslog.appName, "from-env");
}

TEST_F(SettingsBinderTest, CommandLineOverridesFileAndProfileFile) {
    dir_.write("application.yaml", "halyard:\n  supervisor:\n    type: systemd\n  bird:\n    lg-enabled: false\n");
    dir_.write("application-edge.yaml", "halyard:\n  supervisor:\n    type: runit\n");
    // The first argument selects the profile and thereby brings in application-edge.yaml. Three
    // layers then compete: the base file, the profile file and the command line.
    auto p = bind({"--profiles.active=edge", "--halyard.bird.lg-enabled=true", "halyard.enabled=false"});
    // The profile file's runit beats the base file's systemd.
    EXPECT_EQ(p.supervisor.type, InitSystemType::RUNIT);
    // The base file says false and the profile file is silent, so true can only come from the
    // command line.
    EXPECT_TRUE(p.bird.lgEnabled);
    EXPECT_TRUE(p.enabled);  // no leading "--": not a setting
}

TEST_F(SettingsBinderTest, EmptyTextKeepsTypedDefaultsAndIsStoredForText) {
    // A key with no value and a key with "" are both treated as empty text. What happens next
    // depends on the field: booleans, numbers, durations and the init system type fall back to
    // their default, while text fields store the empty string.
    dir_.write("application.yaml", R"(
halyard:
  enabled: ""
  monitor-reset:
    restart-observation-timeout:
  supervisor:
    type: ""
  syslog:
    port: ""
    facility: ""
  bird:
    birdc-path: ""
    socket-path:
)");
    auto p = bind();
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.monitorReset.restartObservationTimeout, 5min);
    EXPECT_EQ(p.supervisor.type, InitSystemType::AUTO);
    EXPECT_EQ(p.syslog.port, 514);
    // The default is LOCAL0, so an empty result shows that an empty text setting does override.
    EXPECT_EQ(p.syslog.facility, "");
    EXPECT_EQ(p.bird.birdcPath, "");
    EXPECT_EQ(p.bird.socketPath, "");
}

TEST_F(SettingsBinderTest, TextIsTakenAsGiven) {
    // Text fields skip the conversion step and with it the trimming that the boolean and integer
    // parsers do, so blanks around the value survive.
    auto p = bind({"--halyard.syslog.facility= local0 ", "--halyard.scheduler-cron=-"});
    EXPECT_EQ(p.syslog.facility, " local0 ");
    EXPECT_EQ(p.schedulerCron, "-");
}

TEST_F(SettingsBinderTest, UnknownKeysUnderHalyardAreIgnored) {
    // The misspelled keys carry "maybe", which a boolean field would refuse. Binding succeeds
    // anyway, so values under unknown keys are never converted. The empty `syslog` map leaves that
    // group's defaults in place.
    dir_.write("application.yaml", R"(
halyard:
  log-path: /var/log/elsewhere
  brid:
    lg-enabled: maybe
  bird:
    lg-enabeld: maybe
  syslog: {}
)");
    EXPECT_EQ(bind({"--halyard.supervisor.typ=nonsense"}), CollectorConfigurationProperties{});
}

TEST_F(SettingsBinderTest, PlaceholdersAreReplacedBeforeConversion) {
    dir_.write("application.yaml", R"(
halyard:
  proxy:
    base-url: http://${proxy.host:127.0.0.1}:${proxy.port}
  syslog:
    port: ${SYSLOG_PORT:1514}
  files:
    state-dir: ${STATE_ROOT}/halyard
proxy:
  port: 9000
)");
    auto p = bind({"--halyard.enabled=no", "--halyard.bird.lg-enabled=${halyard.enabled}"}, {"STATE_ROOT=/srv"});
    EXPECT_EQ(p.proxy.baseUrl, "http://127.0.0.1:9000");
    EXPECT_EQ(p.syslog.port, 1514);
    EXPECT_EQ(p.files.stateDir, "/srv/halyard");
    EXPECT_FALSE(p.enabled);
    // False is also the default, but the check still proves the reference was followed: left as
    // written, the placeholder would be refused as a boolean and `bind` would throw.
    EXPECT_FALSE(p.bird.lgEnabled);
    // An unresolved reference stays in a text setting as written.
    EXPECT_EQ(bind({"--halyard.identity.file=${IDENTITY}"}).identity.file, "${IDENTITY}");
}

TEST_F(SettingsBinderTest, UnconvertibleValuesNameKeyAndValue) {
    struct Case {
        std::string arg;
        std::string message;
    };
    // Messages name the key in its dashed form even if it was given in camel case, as the
    // `lgEnabled` case shows, so a user may see a spelling other than the one typed. A placeholder
    // that cannot be resolved reaches the converter unchanged and is quoted that way.
    const Case cases[] = {
        {"--halyard.syslog.port=abc",
         "Failed to bind property 'halyard.syslog.port': invalid value 'abc' (expected a 32-bit integer)"},
        {"--halyard.syslog.port=99999999999", "'halyard.syslog.port': invalid value '99999999999'"},
        {"--halyard.enabled=maybe", "Failed to bind property 'halyard.enabled': invalid value 'maybe'"},
        {"--halyard.bird.lgEnabled=maybe", "Failed to bind property 'halyard.bird.lg-enabled': invalid value 'maybe'"},
        {"--halyard.supervisor.restart-grace-period=5x",
         "Failed to bind property 'halyard.supervisor.restart-grace-period': invalid value '5x'"},
        {"--halyard.supervisor.restart-grace-period=1.5s", "invalid value '1.5s'"},
        {"--halyard.monitor-reset.restart-observation-timeout=P1M", "invalid value 'P1M'"},
        {"--halyard.supervisor.type=upstart",
         "Failed to bind property 'halyard.supervisor.type': invalid value 'upstart' (expected one of AUTO, SYSTEMD, "
         "OPENRC, RUNIT)"},
        {"--halyard.syslog.port=${missing}", "invalid value '${missing}'"},
        // White space is no empty text: it is converted, and refused, like any other text.
        {"--halyard.syslog.port=  ", "'halyard.syslog.port': invalid value '  ' (expected a 32-bit integer)"},
        {"--halyard.enabled= ", "'halyard.enabled': invalid value ' '"},
        {"--halyard.supervisor.restart-grace-period=\t", "'halyard.supervisor.restart-grace-period': invalid value"},
        {"--halyard.supervisor.type= ", "'halyard.supervisor.type': invalid value ' '"},
    };
    for (const auto& c : cases) {
        // Matching a substring lets some cases pin the full sentence and others only the key or
        // the value.
        EXPECT_THAT(bindingError({c.arg}), HasSubstr(c.message)) << c.arg;
    }
}

TEST_F(SettingsBinderTest, CircularReferenceIsABindingError) {
    // An unknown reference may stay in a text setting, but one that leads back to itself is an
    // error even there, because replacing it would never end.
    auto message = bindingError({"--halyard.syslog.host=${halyard.syslog.host}"});
    EXPECT_THAT(message, HasSubstr("Failed to bind property 'halyard.syslog.host': Circular placeholder reference"));
}

TEST_F(SettingsBinderTest, BindingErrorIsAnIllegalStateError) {
    try {
        bind({"--halyard.syslog.port=abc"});
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_STREQ(error.typeName(), "BindingError");
        // A cast to a reference throws `std::bad_cast` on a mismatch, which fails the test, so no
        // separate type check is needed.
        EXPECT_EQ(dynamic_cast<const BindingError&>(error).key(), "halyard.syslog.port");
    }
}

// The sample file lists the defaults; read as a real settings file it must change nothing, and
// its `log-path` inside the `halyard` block is just an unknown key there.
TEST_F(SettingsBinderTest, SampleFileHoldsTheDefaults) {
    // The copy is named application-local.yaml so that the profile `local`, activated below, picks
    // it up. This overload of `copy_file` throws on failure, so a moved sample file fails the
    // test.
    std::filesystem::copy_file(std::filesystem::path(HALYARD_SOURCE_DIR) / "src/config/application-local.sample.yaml",
                               dir_ / "application-local.yaml");
    // The sources are kept in a variable instead of going through `bind`, because single keys are
    // looked up in them below.
    auto sources = SettingSources::gather({"--profiles.active=local"}, {}, dir_.path());
    EXPECT_EQ(SettingsBinder::bindProperties(sources), CollectorConfigurationProperties{});
    // Without this check the test would also pass if the sample were never read, as the result is
    // meant to equal the defaults anyway.
    EXPECT_EQ(sources.get("halyard.log-path"), "/tmp");
    EXPECT_EQ(sources.get("log-path"), std::nullopt);
    EXPECT_EQ(sources.get("halyard.bird.lg-enabled"), std::nullopt);
}

}  // namespace halyard::config
