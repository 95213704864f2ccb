# G-code reader. The library is instrumented too, so the fuzzer sees coverage inside it.
target_compile_options(vellomar_gcode PRIVATE -fsanitize=fuzzer-no-link)
vellomar_fuzzer(fuzz_gcode GCodeReaderFuzzer.cpp vellomar_gcode)
