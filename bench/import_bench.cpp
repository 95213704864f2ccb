// Import benchmark: loads 2-million-triangle models in every format with our loader and with
// Debian's assimp (no post-processing), tinyobjloader (OBJ) and lib3mf (3MF), all in one run, next
// to a floor: reading the file into memory once, or for 3MF inflating its model part (the archive is
// a small fraction of the text the reader must parse). Three tables:
//   - warm: the best of several runs in this process, page cache warm;
//   - fresh: the median of runs each in a new process (new heap, new page tables, new threads), as
//     the application meets a file, timed around the load inside that process;
//   - ours in a fresh process by the number of CPUs it may use (the reader chooses its threads).
// Run it under `taskset -c 0,1` for the figures of a two-CPU machine.
//
//   import_bench [--ours-only]

#include "FreshProcess.h"
#include "ImportBenchFiles.h"
#include "import/detail/Parallel.h"
#include "import/detail/Readers.h"
#include "model/MappedFile.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <tiny_obj_loader.h>

#include <Model/COM/NMR_DLLInterfaces.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vellomar;

namespace {

constexpr int kRuns = 3;
constexpr int kFreshRuns = 5;

// Best wall time of kRuns calls, in seconds; `check` receives the triangle count of each run.
double bestOf(const std::function<std::size_t()>& run, std::size_t expectedTriangles, const char* who)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::size_t triangles = run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (triangles != expectedTriangles)
            std::fprintf(stderr, "warning: %s read %zu triangles, expected %zu\n", who, triangles, expectedTriangles);
        best = std::min(best, seconds);
    }
    return best;
}

// The floor: read the whole file into a fresh buffer.
std::size_t readOnce(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::exit(1);
    std::vector<char> bytes(std::filesystem::file_size(path));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done;
}

// The 3MF floor: inflate the model part into memory, as every 3MF reader must before it parses.
std::size_t inflateModel(const std::filesystem::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        std::exit(1);
    zip_stat_t stat;
    zip_file_t* entry = nullptr;
    std::size_t done = 0;
    if (zip_stat(archive, "3D/3dmodel.model", 0, &stat) == 0 && (entry = zip_fopen(archive, "3D/3dmodel.model", 0))) {
        std::vector<char> bytes(stat.size);
        for (zip_int64_t n;
             done < bytes.size() && (n = zip_fread(entry, bytes.data() + done, bytes.size() - done)) > 0;)
            done += static_cast<std::size_t>(n);
        zip_fclose(entry);
    }
    zip_discard(archive);
    return done;
}

std::size_t ours(const std::filesystem::path& path) { return MeshLoader::load(path).triangleCount(); }

std::size_t assimp(const std::filesystem::path& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    if (!scene)
        return 0;
    std::size_t triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        triangles += scene->mMeshes[m]->mNumFaces;
    return triangles;
}

std::size_t tinyObjLoader(const std::filesystem::path& path)
{
    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    if (!reader.ParseFromFile(path.string(), config))
        return 0;
    std::size_t triangles = 0;
    for (const auto& shape : reader.GetShapes())
        triangles += shape.mesh.num_face_vertices.size();
    return triangles;
}

// lib3mf: read the package, then copy every mesh object's vertices and triangles out, as ours does.
std::size_t lib3mf(const std::filesystem::path& path)
{
    NMR::PLib3MFModel* model = nullptr;
    NMR::PLib3MFModelReader* reader = nullptr;
    NMR::PLib3MFModelResourceIterator* iterator = nullptr;
    std::size_t triangles = 0;
    if (NMR::lib3mf_createmodel(&model) != LIB3MF_OK)
        return 0;
    if (NMR::lib3mf_model_queryreader(model, "3mf", &reader) == LIB3MF_OK &&
        NMR::lib3mf_reader_readfromfileutf8(reader, path.c_str()) == LIB3MF_OK &&
        NMR::lib3mf_model_getmeshobjects(model, &iterator) == LIB3MF_OK) {
        BOOL hasNext = false;
        std::vector<NMR::MODELMESHVERTEX> vertices;
        std::vector<NMR::MODELMESHTRIANGLE> faces;
        while (NMR::lib3mf_resourceiterator_movenext(iterator, &hasNext) == LIB3MF_OK && hasNext) {
            NMR::PLib3MFModelResource* resource = nullptr;
            NMR::lib3mf_resourceiterator_getcurrent(iterator, &resource);
            DWORD vertexCount = 0, triangleCount = 0;
            NMR::lib3mf_meshobject_getvertexcount(resource, &vertexCount);
            NMR::lib3mf_meshobject_gettrianglecount(resource, &triangleCount);
            vertices.resize(vertexCount);
            faces.resize(triangleCount);
            NMR::lib3mf_meshobject_getvertices(resource, vertices.data(), vertexCount, nullptr);
            NMR::lib3mf_meshobject_gettriangleindices(resource, faces.data(), triangleCount, nullptr);
            triangles += triangleCount;
            NMR::lib3mf_release(resource);
        }
    }
    if (iterator)
        NMR::lib3mf_release(iterator);
    if (reader)
        NMR::lib3mf_release(reader);
    NMR::lib3mf_release(model);
    return triangles;
}

// The 3MF reader with a given thread count; the mesh is kept to compare with the sequential one.
MeshData ours3MF(const std::filesystem::path& path, unsigned threads)
{
    MappedFile file(path);
    MeshLoader::Tuning tuning;
    tuning.threads = threads;
    return MeshLoader::parse3MF(file.view(), tuning);
}

template <class T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameMesh(const MeshData& a, const MeshData& b)
{
    return sameBytes(a.positions, b.positions) && sameBytes(a.indices, b.indices) && sameBytes(a.normals, b.normals);
}

struct Peer {
    const char* name;
    std::size_t (*load)(const std::filesystem::path&);
};

const Peer kAllReaders[] = {{"ours", ours},     {"assimp", assimp}, {"tinyobjloader", tinyObjLoader},
                            {"lib3mf", lib3mf}, {"read", readOnce}, {"inflate", inflateModel}};

// A child's work: one load by the named reader, timed; prints the seconds.
int runAsChild(const std::string& reader, const std::filesystem::path& path)
{
    for (const Peer& peer : kAllReaders) {
        if (reader != peer.name)
            continue;
        const auto start = std::chrono::steady_clock::now();
        const std::size_t result = peer.load(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.6f %zu\n", seconds, result);
        return result == 0 ? 1 : 0;
    }
    return 2;
}

// The median load time of `reader` over fresh processes on the first `cpus` allowed CPUs.
double fresh(const char* reader, const std::filesystem::path& path, int runs, unsigned cpus = 0)
{
    const bench::ChildRun run = bench::medianOfChildren({"self", "--child", reader, path.string()}, runs, cpus, false);
    return run.status == 0 ? run.reportedSeconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return runAsChild(argv[2], argv[3]);
    const bool skipPeers = argc > 1 && std::string(argv[1]) == "--ours-only";
    const bench::BenchFiles files = bench::benchFiles();
    const std::size_t triangles = 2u * 1000u * 1000u;
    struct Format {
        const char* name;
        std::filesystem::path path;
        std::vector<Peer> peers;
        Peer floor;
    };
    const Peer read{"read", readOnce};
    const Format formats[] = {
        {"binary STL", files.binarySTL, {{"assimp", assimp}}, read},
        {"ASCII STL", files.asciiSTL, {{"assimp", assimp}}, read},
        {"OBJ", files.obj, {{"assimp", assimp}, {"tinyobjloader", tinyObjLoader}}, read},
        {"3MF", files.threeMF, {{"assimp", assimp}, {"lib3mf", lib3mf}}, {"inflate", inflateModel}},
    };
    const unsigned allowed = MeshLoader::detail::threadCount(0);
    std::printf("import benchmark: %zu triangles per file, %u usable CPUs (shared machine: read the ratios)\n\n",
                triangles, allowed);
    std::printf("Warm: best of %d runs in this process. The floor is reading the file (3MF: inflating its\n"
                "model part, single-threaded zlib).\n",
                kRuns);
    std::printf("%-11s %8s %8s %8s %9s %9s  %s\n", "format", "size MB", "floor s", "ours s", "ours MB/s", "ours/floor",
                "peers: s (peer/ours)");
    std::vector<double> warm;
    for (const Format& format : formats) {
        const double megabytes = static_cast<double>(std::filesystem::file_size(format.path)) / 1e6;
        const double floor = bestOf(
            [&] {
                format.floor.load(format.path);
                return triangles;
            },
            triangles, format.floor.name);
        const double mine = bestOf([&] { return ours(format.path); }, triangles, "ours");
        warm.push_back(mine);
        std::printf("%-11s %8.1f %8.3f %8.3f %9.0f %9.2f ", format.name, megabytes, floor, mine, megabytes / mine,
                    mine / floor);
        if (!skipPeers)
            for (const Peer& peer : format.peers) {
                const double theirs = bestOf([&] { return peer.load(format.path); }, triangles, peer.name);
                std::printf(" %s %.3f (%.1f×)", peer.name, theirs, theirs / mine);
                std::fflush(stdout);
            }
        std::printf("\n");
    }

    std::printf("\nFresh process: median of %d new processes each (peers: 3), load timed inside the process.\n",
                kFreshRuns);
    std::printf("%-11s %8s %8s %8s  %s\n", "format", "floor s", "ours s", "warm s",
                "peers: s (peer/ours)   best peer/ours");
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        const Format& format = formats[f];
        const double floor = fresh(format.floor.name, format.path, kFreshRuns);
        const double mine = fresh("ours", format.path, kFreshRuns);
        std::printf("%-11s %8.3f %8.3f %8.3f ", format.name, floor, mine, warm[f]);
        double best = 1e30;
        if (!skipPeers) {
            for (const Peer& peer : format.peers) {
                const double theirs = fresh(peer.name, format.path, 3);
                best = std::min(best, theirs);
                std::printf(" %s %.3f (%.1f×)", peer.name, theirs, theirs / mine);
                std::fflush(stdout);
            }
            std::printf("   %.2f×", best / mine);
        }
        std::printf("\n");
    }

    std::printf("\nOurs in a fresh process by usable CPUs (median of 3, s; the reader picks its thread count):\n");
    const std::vector<unsigned> steps = bench::cpuSteps();
    std::printf("%-11s", "format");
    for (unsigned cpus : steps)
        std::printf(" %7u", cpus);
    std::printf("\n");
    for (const Format& format : formats) {
        std::printf("%-11s", format.name);
        double previous = 1e30;
        bool slower = false;
        for (unsigned cpus : steps) {
            const double seconds = fresh("ours", format.path, 3, cpus);
            // Noise on a shared machine is a few per cent; more than that is a real slowdown.
            slower = slower || seconds > previous * 1.10;
            previous = std::min(previous, seconds);
            std::printf(" %7.3f", seconds);
            std::fflush(stdout);
        }
        std::printf("%s\n", slower ? "   !! slower with more CPUs" : "");
    }

    // The 3MF reader at a few thread counts, each checked against the sequential mesh.
    const MeshData sequential = ours3MF(files.threeMF, 1);
    const unsigned all = allowed;
    std::printf("\n3MF by thread count (ours s, same mesh as 1 thread):\n");
    for (unsigned threads : {1u, 2u, 4u, all}) {
        bool same = true;
        const double seconds = bestOf(
            [&] {
                MeshData mesh = ours3MF(files.threeMF, threads);
                same = same && sameMesh(mesh, sequential);
                return mesh.triangleCount();
            },
            triangles, "ours");
        std::printf("  %2u threads %8.3f  %s\n", threads, seconds, same ? "identical" : "DIFFERENT");
    }

    // One long comment: the time per MiB must not grow with the length (a re-scan of the open
    // token on every piece made it grow linearly, so the whole quadratically).
    const std::vector<int> sizes = {8, 32};
    const std::vector<std::filesystem::path> comments = bench::longTokenFiles(sizes);
    std::printf("\n3MF with one long comment (ours s, s per MiB):\n");
    double perMiB[2] = {0, 0};
    for (std::size_t i = 0; i < comments.size(); ++i) {
        const double seconds = bestOf([&] { return ours(comments[i]); }, 1, "ours");
        perMiB[i] = seconds / sizes[i];
        std::printf("  %3d MiB %8.3f %8.4f\n", sizes[i], seconds, perMiB[i]);
    }
    std::printf("  per-MiB ratio 32/8: %.2f (1 is linear, 4 would be quadratic)\n", perMiB[1] / perMiB[0]);
    return 0;
}
