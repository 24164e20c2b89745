include(GNUInstallDirs)

# vedrix_add_layer(<target> <folder> <deps...>)
# Builds every .cc of <folder> (not recursive) into a static library. A folder
# without sources yet becomes an interface library, so the layering stays
# visible before it is filled.
function(vedrix_add_layer target folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cc)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vedrix>)
    # The sanitizer build runs the tests on these libraries: light
    # optimisation halves their run time for little extra compile time
    # (test programs themselves stay unoptimised, where it would cost more).
    if(VEDRIX_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${target} PRIVATE -O1)
    endif()
    target_link_libraries(${target} PUBLIC ${ARGN})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                   $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vedrix>)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()
