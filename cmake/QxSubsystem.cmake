# One static library per subsystem folder, built from the folder's *.cpp files
# (main.cpp and the files given as EXCLUDE excepted), and one GoogleTest
# executable from its tests/*.cpp, linked with TESTLIBS (default: everything).
# The libraries reference each other (the loader reads archives, the log writes
# terminal files, ...): CMake repeats cyclic static libraries on the link line.
function(qx_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS;EXCLUDE;TESTLIBS" ${ARGN})
  file(GLOB src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER src EXCLUDE REGEX "/main\\.cpp$")
  foreach(x ${S_EXCLUDE})
    list(REMOVE_ITEM src ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${src})
  target_link_libraries(${name} PUBLIC ${S_DEPS})
  if(NOT S_TESTLIBS)
    set(S_TESTLIBS qx_all)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    qx_add_gtest(${name}_tests SOURCES ${tests} LIBS ${S_TESTLIBS})
  endif()
endfunction()
