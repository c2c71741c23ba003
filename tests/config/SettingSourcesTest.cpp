/*
 * Pins how settings are gathered and looked up. gather takes the arguments, the environment and a
 * directory, works out the active profiles, and stacks the sources by precedence: command line,
 * environment, profile files, plain files. get then returns the value from the highest source that
 * has the key and resolves its placeholders against the whole stack. Malformed files and bad
 * profile names fail in gather, circular placeholders only in get.
 */
#include "config/SettingSources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::config {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

class SettingSourcesTest : public ::testing::Test {
protected:
    // Reads the files on each call, so a test must write them first; it can call this repeatedly
    // with other arguments over the same files. Environment entries have the form NAME=value.
    SettingSources gather(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
        return SettingSources::gather(args, env, dir_.path());
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    testing::TempDir dir_;
};

}  // namespace

TEST_F(SettingSourcesTest, NothingAnywhereFindsNothing) {
    auto sources = gather();
    EXPECT_EQ(sources.get("halyard.enabled"), std::nullopt);
    EXPECT_TRUE(sources.activeProfiles().empty());
    EXPECT_TRUE(sources.entriesWithPrefix("logging.level.").empty());
    // A default-constructed object has no sources and must still answer.
    EXPECT_EQ(SettingSources().get("halyard.enabled"), std::nullopt);
}

TEST_F(SettingSourcesTest, ArgumentBeatsEnvironmentBeatsFiles) {
    dir_.write("application.properties", "a=file\nb=file\nc=file\n");
    auto sources = gather({"--a=arg"}, {"A=env", "B=env"});
    EXPECT_EQ(sources.get("a"), "arg");
    EXPECT_EQ(sources.get("b"), "env");
    EXPECT_EQ(sources.get("c"), "file");
    EXPECT_EQ(sources.get("d"), std::nullopt);
}

TEST_F(SettingSourcesTest, CommandLineForms) {
    // An argument counts only as "--name=value", split at its first "=", so a keeps "1=2". "--d"
    // is no shorthand for true, and "--=x" has no name. "--e=" does set an empty value, which is
    // different from no value, and the last of two equal names wins.
    auto sources = gather({"--a=1=2", "b=nope", "-c=nope", "--d", "--=x", "--e=", "--f=first", "--f=second", "--"});
    EXPECT_EQ(sources.get("a"), "1=2");
    EXPECT_EQ(sources.get("b"), std::nullopt);
    EXPECT_EQ(sources.get("c"), std::nullopt);
    EXPECT_EQ(sources.get("-c"), std::nullopt);
    EXPECT_EQ(sources.get("d"), std::nullopt);
    EXPECT_EQ(sources.get("e"), "");
    EXPECT_EQ(sources.get("f"), "second");
}

TEST_F(SettingSourcesTest, EnvironmentVariableForm) {
    // The last two entries, one without "=" and one without a name, must be passed over without an
    // error.
    auto sources = gather({}, {"HALYARD_BIRD_LGENABLED=true", "HALYARD_FILES_STATEDIR=/srv/state",
                               "HALYARD_SUPERVISOR_BIRD_SERVICE_NAME=wrong-form", "NOEQUALS", "=x"});
    // The key is looked up in upper case with dots as underscores and dashes dropped:
    // halyard.bird.lg-enabled becomes HALYARD_BIRD_LGENABLED. The camel-case spelling leads to the
    // same name.
    EXPECT_EQ(sources.get("halyard.bird.lg-enabled"), "true");
    EXPECT_EQ(sources.get("halyard.bird.lgEnabled"), "true");
    EXPECT_EQ(sources.get("halyard.files.state-dir"), "/srv/state");
    // "-" is left out, not written as "_".
    EXPECT_EQ(sources.get("halyard.supervisor.bird-service-name"), std::nullopt);
}

TEST_F(SettingSourcesTest, RelaxedKeysInFiles) {
    // Keys match regardless of case and dashes, both in the file and in the call.
    dir_.write("application.yaml", "halyard:\n  bird:\n    lgEnabled: true\n  Files:\n    STATE-DIR: /x\n");
    auto sources = gather();
    EXPECT_EQ(sources.get("halyard.bird.lg-enabled"), "true");
    EXPECT_EQ(sources.get("halyard.files.state-dir"), "/x");
    EXPECT_EQ(sources.get("halyard.files.stateDir"), "/x");
}

TEST_F(SettingSourcesTest, LaterEntryOfOneFileWins) {
    // Both spellings are the same key once case and dashes are ignored, so the second line
    // replaces the first.
    dir_.write("application.yaml", "halyard:\n  bird:\n    lg-enabled: false\n    lgEnabled: true\n");
    EXPECT_EQ(gather().get("halyard.bird.lg-enabled"), "true");
}

TEST_F(SettingSourcesTest, LocationPrecedence) {
    // Each file leaves out one more key than the one it overrides, so a to d show the whole order:
    // root, config, then its subdirectories by name with the later one on top.
    dir_.write("application.properties", "a=root\nb=root\nc=root\nd=root\n");
    dir_.write("config/application.properties", "a=config\nb=config\nc=config\n");
    dir_.write("config/alpha/application.properties", "a=alpha\nb=alpha\n");
    dir_.write("config/beta/application.properties", "a=beta\n");
    // Sets all four keys, so reading a hidden directory would show up in at least one of them.
    dir_.write("config/.hidden/application.properties", "a=hidden\nb=hidden\nc=hidden\nd=hidden\n");
    dir_.write("config/not-a-dir", "");
    auto sources = gather();
    EXPECT_EQ(sources.get("a"), "beta");
    EXPECT_EQ(sources.get("b"), "alpha");
    EXPECT_EQ(sources.get("c"), "config");
    EXPECT_EQ(sources.get("d"), "root");
    // The list runs from the highest precedence to the lowest and names the command line and the
    // environment even when they are empty.
    EXPECT_THAT(sources.sourceNames(),
                ElementsAre("command line", "environment", file("config/beta/application.properties"),
                            file("config/alpha/application.properties"), file("config/application.properties"),
                            file("application.properties")));
}

TEST_F(SettingSourcesTest, ExtensionPrecedenceWithinOneDirectory) {
    dir_.write("application.yaml", "a: yaml\nb: yaml\nc: yaml\n");
    dir_.write("application.yml", "a: yml\nb: yml\n");
    dir_.write("application.properties", "a=properties\n");
    dir_.write("application.json", "{\"c\": \"json\"}");
    // Files in config override the root, so c would become "other" if a file of this name were
    // read.
    dir_.write("config/other.yaml", "c: other\n");
    auto sources = gather();
    EXPECT_EQ(sources.get("a"), "properties");
    EXPECT_EQ(sources.get("b"), "yml");
    EXPECT_EQ(sources.get("c"), "yaml");
}

TEST_F(SettingSourcesTest, ProfileFilesOverridePlainFilesEverywhere) {
    // Placed in the deepest location on purpose: a profile file in the root must still win over
    // it.
    dir_.write("config/site/application.yaml", "a: plain-site\nb: plain-site\n");
    dir_.write("application-prod.yaml", "a: prod-root\n");
    dir_.write("config/application-live.properties", "b=live-config\n");
    // The profile list may itself come from a plain file, so those files have to be read before
    // the profile files. Blanks around the names are dropped.
    dir_.write("application.properties", "profiles.active=prod, live\nc=plain\n");
    dir_.write("application-unused.properties", "c=unused\n");
    auto sources = gather();
    EXPECT_THAT(sources.activeProfiles(), ElementsAre("prod", "live"));
    EXPECT_EQ(sources.get("a"), "prod-root");
    EXPECT_EQ(sources.get("b"), "live-config");
    EXPECT_EQ(sources.get("c"), "plain");
}

TEST_F(SettingSourcesTest, LaterProfileWinsOverEarlierOne) {
    // The first profile has the better location, yet a comes from the second: the order of
    // profiles counts before the location.
    dir_.write("config/application-first.yaml", "a: first\nb: first\n");
    dir_.write("application-second.yaml", "a: second\n");
    auto sources = gather({"--profiles.active=first,second"});
    EXPECT_EQ(sources.get("a"), "second");
    EXPECT_EQ(sources.get("b"), "first");
}

TEST_F(SettingSourcesTest, ProfilesComeFromArgumentsEnvironmentOrPlainFiles) {
    dir_.write("application.yaml", "profiles:\n  active: fromfile\n");
    EXPECT_THAT(gather().activeProfiles(), ElementsAre("fromfile"));
    EXPECT_THAT(gather({}, {"PROFILES_ACTIVE=local"}).activeProfiles(), ElementsAre("local"));
    // Empty names and repeats are dropped, so the list shrinks to a and b in order of first
    // appearance.
    EXPECT_THAT(gather({"--profiles.active= a ,, b,a ,"}, {"PROFILES_ACTIVE=local"}).activeProfiles(),
                ElementsAre("a", "b"));
    // An empty argument still overrides the file, so this is the way to switch its profiles off.
    EXPECT_TRUE(gather({"--profiles.active="}).activeProfiles().empty());
}

TEST_F(SettingSourcesTest, ProfileFileCannotActivateMoreProfiles) {
    // The active profiles are settled before profile files are read. Following this line would
    // load application-two.yaml and give a value for a.
    dir_.write("application-one.yaml", "profiles.active: two\n");
    dir_.write("application-two.yaml", "a: two\n");
    auto sources = gather({}, {"PROFILES_ACTIVE=one"});
    EXPECT_THAT(sources.activeProfiles(), ElementsAre("one"));
    EXPECT_EQ(sources.get("a"), std::nullopt);
}

TEST_F(SettingSourcesTest, ProfileNameWithSlashIsRefused) {
    try {
        // The name becomes part of a file name, where a slash would lead into another directory.
        // The error names both the value and the setting to correct.
        gather({"--profiles.active=../etc/x"});
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'../etc/x'"));
        EXPECT_THAT(error.what(), HasSubstr("'profiles.active'"));
    }
}

TEST_F(SettingSourcesTest, BadSettingsFileNamesTheFile) {
    // The list is never closed, so parsing fails and gather throws before any key is asked for.
    dir_.write("config/application.yml", "halyard:\n  bird: [oops\n");
    try {
        gather();
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_THAT(error.what(), HasSubstr(file("config/application.yml")));
    }
}

TEST_F(SettingSourcesTest, BadProfileFileNamesTheFile) {
    dir_.write("application-local.yaml", "a: [\n");
    try {
        gather({"--profiles.active=local"});
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_THAT(error.what(), HasSubstr(file("application-local.yaml")));
    }
}

TEST_F(SettingSourcesTest, Placeholders) {
    // Inner references are resolved first: ${na${suffix}} becomes ${name} and then "found". Text
    // after the first ":" is the default and may be empty or hold references or paired braces. A
    // reference without value or default, an unclosed one and a bare "$" stay as written.
    dir_.write("application.yaml", R"(
base: http://proxy
port: "8778"
url: ${base}:${port}/control
fallback: ${missing:none}
empty-fallback: x${missing:}y
nested-fallback: ${missing:${base}}
nested-name: ${na${suffix}}
suffix: me
name: found
kept: ${missing}
relaxed: ${HALYARD.Bird.lgEnabled}
home-data: ${HOME}/data
env-dotted: ${my.var}
braces: ${missing:{a}}
unclosed: ${base
not-a-reference: $base {base}
)");
    // The argument and the variables supply what the file lacks, so references reach beyond their
    // own source. my.var is found as MY_VAR, by the same rule as in get.
    auto sources = gather({"--halyard.bird.lg-enabled=yes"}, {"HOME=/home/op", "MY_VAR=mine"});
    EXPECT_EQ(sources.get("url"), "http://proxy:8778/control");
    EXPECT_EQ(sources.get("fallback"), "none");
    EXPECT_EQ(sources.get("empty-fallback"), "xy");
    EXPECT_EQ(sources.get("nested-fallback"), "http://proxy");
    EXPECT_EQ(sources.get("nested-name"), "found");
    EXPECT_EQ(sources.get("kept"), "${missing}");
    EXPECT_EQ(sources.get("relaxed"), "yes");
    EXPECT_EQ(sources.get("home-data"), "/home/op/data");
    EXPECT_EQ(sources.get("env-dotted"), "mine");
    EXPECT_EQ(sources.get("braces"), "{a}");
    EXPECT_EQ(sources.get("unclosed"), "${base");
    EXPECT_EQ(sources.get("not-a-reference"), "$base {base}");
}

TEST_F(SettingSourcesTest, PlaceholderResolvesAgainstTheWinningValue) {
    dir_.write("application.yaml", "dir: /file\npath: ${dir}/x\n");
    // References are resolved when the value is read, so path sees the overriding dir and not the
    // one from its own file.
    EXPECT_EQ(gather({"--dir=/arg"}).get("path"), "/arg/x");
}

TEST_F(SettingSourcesTest, CircularPlaceholderNamesTheSetting) {
    // a leads to b, b to c and c back to a. The default in c doesn't break the loop, as it applies
    // only when a is missing. The message names the key that was asked for, wherever in the loop
    // it lies.
    dir_.write("application.yaml", "a: ${b}\nb: x${c}\nc: ${a:fallback}\nself: ${self}\n");
    auto sources = gather();
    for (const char* key : {"a", "b", "self"}) {
        try {
            sources.get(key);
            ADD_FAILURE() << "expected an error for " << key;
        } catch (const common::IllegalStateError& error) {
            EXPECT_THAT(error.what(), HasSubstr("Circular placeholder reference"));
            EXPECT_THAT(error.what(), HasSubstr(std::string("in setting '") + key + "'"));
        }
    }
}

TEST_F(SettingSourcesTest, RepeatedReferenceIsNoLoop) {
    // Only a reference inside its own resolution is a loop. Here a is finished before it is used
    // again, and c is missing, so its default ${a} supplies the final v.
    dir_.write("application.yaml", "a: v\nb: ${a}${a}-${c:${a}}\n");
    EXPECT_EQ(gather().get("b"), "vv-v");
}

TEST_F(SettingSourcesTest, EntriesWithPrefixDeduplicatedByPrecedence) {
    dir_.write("application.yaml", R"(
logging:
  level:
    root: WARN
    halyard.bird.BirdProtocolSessionParser: DEBUG
    halyard.state: ${level:ERROR}
other: x
)");
    dir_.write("application-local.properties", "logging.level.halyard.host=TRACE\nlogging.level.root=INFO\n");
    // root is set in all three lower layers and must come from the environment, the highest of
    // them. PATH lacks the prefix and stays out.
    auto sources = gather({"--logging.level.halyard.bird.BirdProtocolSessionParser=OFF", "--profiles.active=local"},
                          {"LOGGING_LEVEL_HALYARD_RECONCILE=WARN", "LOGGING_LEVEL_ROOT=ERROR", "PATH=/bin"});
    // Entries follow the precedence of their sources, and a key keeps the place and spelling of
    // its first appearance, so the lower ones for root add nothing. Variable names come back as
    // lower-case dotted keys, and placeholders are resolved as in get: ${level:ERROR} gives ERROR.
    EXPECT_THAT(sources.entriesWithPrefix("logging.level."),
                ElementsAre(Pair("logging.level.halyard.bird.BirdProtocolSessionParser", "OFF"),
                            Pair("logging.level.halyard.reconcile", "WARN"), Pair("logging.level.root", "ERROR"),
                            Pair("logging.level.halyard.host", "TRACE"), Pair("logging.level.halyard.state", "ERROR")));
}

}  // namespace halyard::config
