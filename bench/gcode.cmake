# G-code reader: a large real engine output (sliced once, cached outside the repository) read by
# our parser at several thread counts, next to `wc -l` and a straightforward line parser.
if(TARGET vellomar_gcode)
  add_executable(gcode_bench GCodeBench.cpp GCodeBenchFile.cpp BenchModels.cpp FreshProcess.cpp)
  target_link_libraries(gcode_bench PRIVATE vellomar_gcode vellomar_options)
endif()
