# Benchmark of the fast analysis path (bench/bench_fastpath.cpp), built with the other benchmarks
# into build/bench/ by `cmake --build build --target bench_all` when Google Benchmark is installed.
if(TARGET bench_all AND EXISTS ${CMAKE_SOURCE_DIR}/bench/bench_fastpath.cpp)
  add_executable(bench_fastpath EXCLUDE_FROM_ALL bench/bench_fastpath.cpp)
  target_link_libraries(bench_fastpath PRIVATE corviso_core benchmark::benchmark)
  set_target_properties(bench_fastpath PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench_all bench_fastpath)
endif()
