// Writes what bench/footprint feeds the real binary about a fleet of monitors: the rib-in
// listing that the stand-in birdc prints ("protocols.txt") and the controller's check-in answer
// ("check-in.json"). Usage: halyard_bench_fleet <monitors> <directory> [time zone, default UTC]
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/support/MonitorFleet.hpp"

namespace {

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <monitors> <directory> [time zone]\n";
        return 2;
    }
    try {
        const halyard::bench::MonitorFleet fleet(std::stoul(argv[1]));
        const std::filesystem::path directory(argv[2]);
        std::filesystem::create_directories(directory);
        writeFile(directory / "protocols.txt", fleet.ribInListing(date::locate_zone(argc > 3 ? argv[3] : "UTC")));
        writeFile(directory / "check-in.json", fleet.checkInDocument(7, 3));
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
