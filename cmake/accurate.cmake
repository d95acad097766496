# Benchmark of the accurate mode (eval/bench_accurate.cpp): built into build/bench/ with the other
# benchmark programs when Google Benchmark is installed, outside the default build; bench_all
# (defined in bench.cmake, which is read after this file) depends on it.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_accurate EXCLUDE_FROM_ALL eval/bench_accurate.cpp)
  target_link_libraries(bench_accurate PRIVATE corviso_core benchmark::benchmark)
  set_target_properties(bench_accurate PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  function(corviso_accurate_bench_dependency)
    if(TARGET bench_all)
      add_dependencies(bench_all bench_accurate)
    endif()
  endfunction()
  cmake_language(DEFER CALL corviso_accurate_bench_dependency)
endif()

# The accurate engine on the stored real-recording spectrograms (eval/run_realdev.sh runs it; not a test).
add_executable(realdev_eval eval/realdev_eval.cpp)
target_link_libraries(realdev_eval PRIVATE corviso_core)
