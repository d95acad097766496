# The evaluator: its main source plus the label reader and the number formatting it uses.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/corviso_eval.cpp)
  add_executable(corviso_eval src/corviso_eval.cpp src/Labelfile.cpp src/ChordLab.cpp src/MirexScore.cpp
    src/core/Harte.cpp src/utilities.cpp)
  target_include_directories(corviso_eval PRIVATE ${CMAKE_SOURCE_DIR}/src)

  # The comparison functions without main, for the unit tests (the tests take the label
  # reader from corviso_core).
  add_library(corviso_eval_lib STATIC src/corviso_eval.cpp)
  target_include_directories(corviso_eval_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(corviso_eval_lib PRIVATE CORVISO_EVAL_NO_MAIN)
  target_link_libraries(corviso_eval_lib PUBLIC corviso_core)
endif()

# Benchmark of the label reader and the comparison on long lists; joins bench_all when the
# benchmark library is there.
if(TARGET corviso_eval_lib AND TARGET bench_all AND EXISTS ${CMAKE_SOURCE_DIR}/bench/bench_eval.cpp)
  add_executable(bench_eval EXCLUDE_FROM_ALL bench/bench_eval.cpp)
  target_link_libraries(bench_eval PRIVATE corviso_eval_lib corviso_core benchmark::benchmark)
  set_target_properties(bench_eval PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench_all bench_eval)
endif()
