// Times the weld of a plate package whose one object is an unshared-vertex dome of 2,000,000
// triangles (6,000,000 vertices, about 400 MB of model XML), written deflated as the
// application's archiver writes it. Prints the figures; asserts nothing.
//
// engine_src_weld_measure [PACKAGE]: with an existing PACKAGE, times the weld of that file; with
// a PACKAGE that does not exist yet, writes the generated plate there and keeps it.

#include "PackageFixture.h"
#include "PackageWeld.h"
#include "WrapperRun.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace quenlo::test;
    using Clock = std::chrono::steady_clock;
    ScratchFolder scratch;
    const auto package = argc > 1 ? std::filesystem::path(argv[1]) : scratch.path() / "plate.3mf";
    if (!std::filesystem::exists(package)) {
        const std::vector<IndexedMesh> objects = {unshared(domeSoup(117.5, 117.5, 60, 2000, 500))};
        const std::string model = modelPart(objects);
        std::printf("model part: %zu bytes, %zu vertices, %zu triangles\n", model.size(), objects[0].vertices.size(),
                    objects[0].triangles.size());
        writePackage(package, plateEntries(model, configPart(objects, "dome")));
    }
    std::printf("package: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(package)));

    for (int round = 1; round <= 3; ++round) {
        const auto copy = scratch.path() / "welded.3mf";
        std::filesystem::remove(copy);
        const auto start = Clock::now();
        const quenlo::PackageWeld weld = quenlo::weldPackage(package, copy);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("round %d: status %d, %llu vertices into %llu, %.2f s, copy %ju bytes\n", round,
                    static_cast<int>(weld.status), static_cast<unsigned long long>(weld.verticesRead),
                    static_cast<unsigned long long>(weld.verticesWritten), seconds,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(copy)));
    }
    return 0;
}
