// The built binary with its configuration and state directories on a small tmpfs that fills up:
// the cycle logs the stage that failed, every file keeps its whole old content, no temporary
// file is left behind, and once there is room again the next cycle writes everything.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";

// A tmpfs mounted on a fresh directory, always unmounted again.
class ScopedTmpfs {
public:
    ScopedTmpfs(fs::path mountPoint, const std::string& size) : mountPoint_(std::move(mountPoint)) {
        fs::create_directories(mountPoint_);
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~ScopedTmpfs() {
        if (error_.empty() && ::umount(mountPoint_.c_str()) != 0) {
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    // Empty when mounted, else why not.
    const std::string& error() const { return error_; }
    const fs::path& path() const { return mountPoint_; }

private:
    fs::path mountPoint_;
    std::string error_;
};

// Writes `file` until the file system refuses more; returns the bytes written.
std::size_t fillUp(const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::size_t total = 0;
    for (std::size_t chunk = 65536; chunk > 0 && out != nullptr; chunk /= 2) {
        const std::string bytes(chunk, 'f');
        while (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0) {
            total += bytes.size();
        }
        std::clearerr(out);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    return total;
}

// Every file below `root` with its content.
std::map<fs::path, std::string> snapshotFiles(const fs::path& root) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root)] = TempDir::read(entry.path());
        }
    }
    return files;
}

// A check-in answer with `count` enabled monitors (ids from 100), each with a password: a
// rib-in configuration well beyond one page.
std::string answerWithMonitors(int count) {
    std::string monitors;
    for (int i = 0; i < count; ++i) {
        const int id = 100 + i;
        monitors += std::string(i > 0 ? "," : "") + R"({"id":)" + std::to_string(id) + R"(,"asn":)" +
                    std::to_string(64512 + i) + R"(,"ipAddress":"198.51.100.)" + std::to_string(i + 1) +
                    R"(","password":"pw-)" + std::to_string(id) + R"(","isEnabled":true,"lifecycleStage":"ENABLED"})";
    }
    return R"({"agent":{"id":7,"isEnabled":true},)"
           R"("collector":{"id":3,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true},)"
           R"("monitors":[)" +
           monitors + "]}";
}

struct FreeSpace {
    const char* name;
    // Left free once the disk is full: none, or one page, so that the first write begins and
    // then runs out.
    std::size_t bytes;
};
void PrintTo(const FreeSpace& space, std::ostream* os) {
    *os << space.name;
}

class FullDiskProcessTest : public ::testing::TestWithParam<FreeSpace> {};

TEST_P(FullDiskProcessTest, AFailedWriteKeepsEveryFileWholeAndLeavesNoTemporaryFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small tmpfs for the full disk needs root";
    }
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    ScopedTmpfs disk(sandbox.dir() / "disk", "1m");
    if (!disk.error().empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    sandbox.placeFilesUnder(disk.path());

    // A first run writes every file.
    {
        auto halyard = sandbox.start({}, "out-first");
        ASSERT_TRUE(sandbox.waitForLog(kCompleted, 10s)) << sandbox.mainLog();
        halyard->signal(SIGTERM);
        ASSERT_EQ(halyard->waitFor(10s), 143);
    }
    const auto before = snapshotFiles(disk.path());
    ASSERT_EQ(before.size(), 5u);  // three configuration files, the applied and the snapshot state

    // Full, with GetParam().bytes left; then an answer that changes the configuration files.
    const auto reserve = disk.path() / "reserve";
    std::ofstream(reserve) << std::string(GetParam().bytes, 'r');
    ASSERT_GT(fillUp(disk.path() / "filler"), 0u);
    fs::remove(reserve);
    const auto full = snapshotFiles(disk.path());
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, answerWithMonitors(40)));

    const std::string stageLine = "Skipping configuration refresh because write BIRD rib-in config to " +
                                  (disk.path() / "etc/bird.conf").string() + " failed: ";
    auto halyard = sandbox.start({}, "out-full");
    const bool logged = sandbox.waitForLog(stageLine, 10s, 2);
    EXPECT_EQ(snapshotFiles(disk.path()), full);
    EXPECT_THAT(sandbox.temporaryFiles(), IsEmpty());
    ASSERT_TRUE(logged) << sandbox.mainLog();
    const auto lines = linesContaining(sandbox.mainLog(), stageLine);
    EXPECT_THAT(lines.front(), HasSubstr("ERROR"));
    EXPECT_THAT(lines.front(), HasSubstr("No space left on device"));
    EXPECT_EQ(occurrences(sandbox.mainLog(), kCompleted), 1u);

    // Room again: the next cycle writes the new configuration.
    fs::remove(disk.path() / "filler");
    EXPECT_TRUE(sandbox.waitForLog("results={ribIn=UPDATED, locRib=UNCHANGED, bmpCollector=UNCHANGED}", 5s))
        << sandbox.mainLog();
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    EXPECT_THAT(TempDir::read(disk.path() / "etc/bird.conf"), HasSubstr("customer_router_139_v4"));
    EXPECT_THAT(sandbox.temporaryFiles(), IsEmpty());
    EXPECT_THAT(sandbox.stateFileFailures(), IsEmpty());
    EXPECT_THAT(sandbox.leakedSecrets({"pw-100", "pw-139"}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskProcessTest,
                         ::testing::Values(FreeSpace{"NoByteFree", 0}, FreeSpace{"OnePageFree", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
