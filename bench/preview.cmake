# preview_bench: the plate view's toolpath preview on the large engine G-code and a 2-million-triangle
# model in a real window (run under Xvfb).
if(TARGET vellomar_plateview)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PREVIEW_BENCH_LIBZIP REQUIRED IMPORTED_TARGET libzip)
  add_executable(preview_bench PreviewBench.cpp GCodeBenchFile.cpp BenchModels.cpp ImportBenchFiles.cpp)
  target_link_libraries(preview_bench PRIVATE vellomar_plateview vellomar_plateviewplugin vellomar_gcode Qt6::Test
                        PkgConfig::PREVIEW_BENCH_LIBZIP vellomar_options)
  target_compile_definitions(preview_bench PRIVATE VELLOMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
