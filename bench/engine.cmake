# engine_bench: packages a plate of about 2 million triangles and slices it with the engine wrapper,
# printing the packaging throughput and its share of the engine's own time, then whole headless
# slices against the bare core.
if(TARGET vellomar_engine)
  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine/EngineBench.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchModels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FreshProcess.cpp)
  target_link_libraries(engine_bench PRIVATE vellomar_engine vellomar_options)
  target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(engine_bench PRIVATE
    VELLOMAR_BENCH_ENGINE_WRAPPER="${CMAKE_BINARY_DIR}/engine/quenlo-slicer-engine"
    VELLOMAR_BENCH_APP="${CMAKE_BINARY_DIR}/vellomar-slicer"
    VELLOMAR_BENCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(engine_bench quenlo-slicer-engine)
  if(TARGET vellomar-slicer)
    add_dependencies(engine_bench vellomar-slicer)
  endif()
endif()
