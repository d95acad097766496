# The Vamp plugin library corviso.so (vamp/): built into build/vamp/ beside its corviso.cat and
# corviso.n3, so that VAMP_PATH=build/vamp finds it, and installed into lib/vamp under the prefix.
# Without the Vamp plugin SDK (Debian vamp-plugin-sdk) the plugin is skipped and its tests skip too.
pkg_check_modules(VAMPSDK QUIET IMPORTED_TARGET vamp-sdk)
if(NOT VAMPSDK_FOUND)
  message(STATUS "Vamp plugin SDK not found (vamp-sdk.pc): the Vamp plugin corviso.so is not built")
  return()
endif()

# The plugin links the analysis library into a shared object.
set_target_properties(corviso_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(CORVISO_VAMP_DIR ${CMAKE_BINARY_DIR}/vamp)
add_library(corviso_vamp MODULE
  vamp/BufferingPlugin.cpp vamp/ChordNames.cpp vamp/ChordsPlugin.cpp vamp/PcpPlugin.cpp vamp/PluginEntry.cpp
  vamp/SampleCollector.cpp)
target_include_directories(corviso_vamp PRIVATE ${CMAKE_SOURCE_DIR}/vamp)
# The SDK's static library keeps the plugin free of a run-time dependency; only the entry point is exported,
# so the analysis library's names cannot clash with other plugins loaded into the same host.
find_library(VAMPSDK_STATIC NAMES libvamp-sdk.a HINTS ${VAMPSDK_LIBRARY_DIRS})
target_include_directories(corviso_vamp PRIVATE ${VAMPSDK_INCLUDE_DIRS})
if(VAMPSDK_STATIC)
  target_link_libraries(corviso_vamp PRIVATE corviso_core ${VAMPSDK_STATIC})
else()
  target_link_libraries(corviso_vamp PRIVATE corviso_core PkgConfig::VAMPSDK)
endif()
target_link_options(corviso_vamp PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/vamp/exports.map -Wl,--no-undefined)
set_target_properties(corviso_vamp PROPERTIES
  OUTPUT_NAME corviso PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CORVISO_VAMP_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/vamp/exports.map)
foreach(description corviso.cat corviso.n3)
  configure_file(${CMAKE_SOURCE_DIR}/vamp/${description} ${CORVISO_VAMP_DIR}/${description} COPYONLY)
endforeach()
install(TARGETS corviso_vamp LIBRARY DESTINATION lib/vamp)
install(FILES vamp/corviso.cat vamp/corviso.n3 DESTINATION lib/vamp)

# The plugin tests load it from build/vamp: they need it built first, and the host SDK for the checks
# a host makes. Tests are defined after this file, so this runs at the end of the configuration.
pkg_check_modules(VAMPHOSTSDK QUIET IMPORTED_TARGET vamp-hostsdk)
function(corviso_vamp_test_setup)
  foreach(t vamp_host_test vamp_plugin_test)
    if(TARGET ${t})
      add_dependencies(${t} corviso_vamp)
      target_compile_definitions(${t} PRIVATE CORVISO_VAMP_DIR="${CORVISO_VAMP_DIR}")
      if(CORVISO_SANITIZE)
        # An instrumented plugin cannot load into the uninstrumented vamp-simple-host; the in-process
        # tests cover it under the sanitizers.
        target_compile_definitions(${t} PRIVATE CORVISO_VAMP_SANITIZED=1)
      endif()
      if(t STREQUAL vamp_plugin_test AND VAMPHOSTSDK_FOUND)
        target_link_libraries(${t} PRIVATE PkgConfig::VAMPHOSTSDK)
        target_compile_definitions(${t} PRIVATE CORVISO_VAMP_HOSTSDK=1)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL corviso_vamp_test_setup)
