# import_bench: our model import next to assimp, tinyobjloader and lib3mf on the same large files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_ASSIMP REQUIRED IMPORTED_TARGET assimp)
pkg_check_modules(BENCH_TINYOBJ REQUIRED IMPORTED_TARGET tinyobjloader)
pkg_check_modules(BENCH_LIB3MF REQUIRED IMPORTED_TARGET lib3MF)
pkg_check_modules(BENCH_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(import_bench import_bench.cpp ImportBenchFiles.cpp FreshProcess.cpp)
target_link_libraries(import_bench PRIVATE vellomar_import vellomar_options PkgConfig::BENCH_ASSIMP
  PkgConfig::BENCH_TINYOBJ PkgConfig::BENCH_LIB3MF PkgConfig::BENCH_LIBZIP)
# The peers' headers are not warning-clean.
target_compile_options(import_bench PRIVATE -Wno-pedantic -Wno-unused-parameter -Wno-deprecated-declarations)
