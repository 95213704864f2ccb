# Import readers: one target per reader.
vellomar_fuzzer(fuzz_import_binary_stl import_binary_stl.cpp vellomar_import)
vellomar_fuzzer(fuzz_import_ascii_stl import_text.cpp vellomar_import)
vellomar_fuzzer(fuzz_import_obj import_text.cpp vellomar_import)
target_compile_definitions(fuzz_import_obj PRIVATE VELLOMAR_FUZZ_OBJ)
vellomar_fuzzer(fuzz_import_3mf import_3mf.cpp vellomar_import)
foreach(target fuzz_import_binary_stl fuzz_import_ascii_stl fuzz_import_obj fuzz_import_3mf)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
