# Google Benchmark programs for the hot functions (bench/bench_*.cpp), built into build/bench/
# by `cmake --build build --target bench_all` when the benchmark library is installed. They
# are outside the default build and are not tests (ctest does not run them).
# bench/run_all.sh BUILD_DIR runs them and then times the real programs (bench/run_programs.sh).
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "Google Benchmark not found: no benchmark programs")
else()
  # program -> library sources it needs (a program waits until they exist)
  set(CORVISO_BENCHES
      "bench_fft:src/FFT.cpp"
      "bench_pcp:src/PCP.cpp"
      "bench_chords:src/Chordtype.cpp,src/Key.cpp,src/Chordsequence.cpp")
  foreach(entry ${CORVISO_BENCHES})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 bname)
    list(GET parts 1 needs)
    string(REPLACE "," ";" needs "${needs}")
    set(ready TRUE)
    foreach(src ${needs})
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${src})
        set(ready FALSE)
      endif()
    endforeach()
    if(ready AND EXISTS ${CMAKE_SOURCE_DIR}/bench/${bname}.cpp)
      add_executable(${bname} EXCLUDE_FROM_ALL bench/${bname}.cpp)
      target_link_libraries(${bname} PRIVATE corviso_core benchmark::benchmark)
      set_target_properties(${bname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
      list(APPEND CORVISO_BENCH_BUILT ${bname})
    endif()
  endforeach()
  add_custom_target(bench_all DEPENDS ${CORVISO_BENCH_BUILT})
endif()
