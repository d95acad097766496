# The beat tracker that `corviso -b 1` starts: our own Java program, built into the jar that the
# analyzer expects at lib-src/beatroot/beatroot-0.5.3.jar (relative to its working directory).
find_package(Java COMPONENTS Development QUIET)
if(NOT Java_JAVAC_EXECUTABLE)
  message(STATUS "javac not found: the beat tracker jar (lib-src/beatroot/beatroot-0.5.3.jar) is not built")
else()
  include(UseJava)
  file(GLOB_RECURSE BEATROOT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib-src/beatroot/src/*.java)
  set(CMAKE_JAVA_COMPILE_FLAGS -Xlint:all -encoding UTF-8)
  add_jar(beatroot
    SOURCES ${BEATROOT_SOURCES}
    ENTRY_POINT corviso.beats.BeatTracker
    OUTPUT_NAME beatroot-0.5.3
    OUTPUT_DIR ${CMAKE_SOURCE_DIR}/lib-src/beatroot)
endif()
