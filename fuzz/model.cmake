# Domain model parsers. The library is instrumented too, so the fuzzer sees coverage inside it.
target_compile_options(vellomar_model PRIVATE -fsanitize=fuzzer-no-link)
vellomar_fuzzer(fuzz_price_input PriceInputFuzzer.cpp vellomar_model)
