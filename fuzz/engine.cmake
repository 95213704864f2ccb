# The engine wrapper's readers of outside text: profile INI files and its command line.
target_compile_options(quenlo_engine_wrapper PRIVATE -fsanitize=fuzzer-no-link)
vellomar_fuzzer(fuzz_engine_wrapper_input EngineWrapperInputFuzzer.cpp quenlo_engine_wrapper)
