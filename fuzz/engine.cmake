# The engine wrapper's readers of outside text: profile INI files, its command line, and the welder
# of the plate package's model (whole and in pieces alike). The library is instrumented too.
target_compile_options(quenlo_engine_wrapper PRIVATE -fsanitize=fuzzer-no-link)
vellomar_fuzzer(fuzz_engine_wrapper_input EngineWrapperInputFuzzer.cpp quenlo_engine_wrapper)
vellomar_fuzzer(fuzz_model_welder ModelWelderFuzzer.cpp quenlo_engine_wrapper)
