# The engine wrapper's model welder: whole and in pieces alike.
if(TARGET quenlo_engine_wrapper)
  vellomar_fuzzer(fuzz_model_welder ModelWelderFuzzer.cpp quenlo_engine_wrapper)
endif()
