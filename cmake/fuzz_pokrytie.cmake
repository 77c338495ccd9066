# With libFuzzer, the back end's code is instrumented too, so the fuzz targets are guided by
# coverage of the parsers they drive, not only of their own few lines.
if(TARVENIDA_FUZZ)
  target_compile_options(tarvenida_lib PRIVATE -fsanitize=fuzzer-no-link)
endif()
