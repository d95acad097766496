# libFuzzer targets (fuzz/fuzz_*.cpp). Only active with -DCORVISO_FUZZ=ON and clang++:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCORVISO_FUZZ=ON
# fuzz/run_fuzz.sh does this and runs every target for a bounded time. The targets link their
# own copy of the analysis library, instrumented for coverage and built with AddressSanitizer
# and UndefinedBehaviorSanitizer, so the normal library and programs stay untouched.
option(CORVISO_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang++)" OFF)

if(CORVISO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "CORVISO_FUZZ needs CMAKE_CXX_COMPILER=clang++; no fuzz targets are built")
  else()
    set(CORVISO_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer -g)

    add_library(corviso_fuzzcore STATIC ${CORVISO_LIB_SOURCES})
    target_include_directories(corviso_fuzzcore PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/accurate)
    target_compile_options(corviso_fuzzcore PRIVATE ${CORVISO_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
    target_link_libraries(corviso_fuzzcore PUBLIC PkgConfig::SNDFILE m)

    if(EXISTS ${CMAKE_SOURCE_DIR}/src/corviso_eval.cpp)
      add_library(corviso_fuzzeval STATIC src/corviso_eval.cpp)
      target_compile_definitions(corviso_fuzzeval PRIVATE CORVISO_EVAL_NO_MAIN)
      target_compile_options(corviso_fuzzeval PRIVATE ${CORVISO_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
      target_link_libraries(corviso_fuzzeval PUBLIC corviso_fuzzcore)
    endif()

    # target name -> library sources it needs (a target waits until they exist)
    set(CORVISO_FUZZ_TARGETS
        "fuzz_labelfile:src/Labelfile.cpp"
        "fuzz_timefile:src/PCP.cpp,src/Sounddata.cpp,src/FFT.cpp"
        "fuzz_getpeaks:src/PCP.cpp"
        "fuzz_eval:src/corviso_eval.cpp"
        "fuzz_analyse:src/FFT.cpp"
        "fuzz_chordsequence:src/Chordsequence.cpp")
    foreach(entry ${CORVISO_FUZZ_TARGETS})
      string(REPLACE ":" ";" parts "${entry}")
      list(GET parts 0 fname)
      list(GET parts 1 needs)
      string(REPLACE "," ";" needs "${needs}")
      set(ready TRUE)
      foreach(src ${needs})
        if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${src})
          set(ready FALSE)
        endif()
      endforeach()
      if(ready AND EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${fname}.cpp)
        add_executable(${fname} fuzz/${fname}.cpp)
        target_compile_options(${fname} PRIVATE ${CORVISO_FUZZ_FLAGS} -fsanitize=fuzzer)
        target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
        if(TARGET corviso_fuzzeval)
          target_link_libraries(${fname} PRIVATE corviso_fuzzeval)
        endif()
        target_link_libraries(${fname} PRIVATE corviso_fuzzcore)
        set_target_properties(${fname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
        list(APPEND CORVISO_FUZZ_BUILT ${fname})
      endif()
    endforeach()
    add_custom_target(fuzz_all DEPENDS ${CORVISO_FUZZ_BUILT})
    message(STATUS "fuzz targets: ${CORVISO_FUZZ_BUILT}")
  endif()
endif()
