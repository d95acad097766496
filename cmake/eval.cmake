# The evaluator: its main source plus the label reader, nothing else.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/corviso_eval.cpp)
  add_executable(corviso_eval src/corviso_eval.cpp src/Labelfile.cpp)
  target_include_directories(corviso_eval PRIVATE ${CMAKE_SOURCE_DIR}/src)

  # The comparison functions without main, for the unit tests (the tests take the label
  # reader from corviso_core).
  add_library(corviso_eval_lib STATIC src/corviso_eval.cpp)
  target_include_directories(corviso_eval_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(corviso_eval_lib PRIVATE CORVISO_EVAL_NO_MAIN)
  target_link_libraries(corviso_eval_lib PUBLIC corviso_core)
endif()
