# One static library per layer piece (a subsystem folder, or its script/
# subfolder of bindings), built from the folder's *.cpp files (main.cpp and
# the files given as EXCLUDE excepted), linked with DEPS: only libraries of
# lower layers (scripts/check_layers.py keeps the #include lines in the same
# order). Its tests/*.cpp make one GoogleTest executable linked with the
# library itself and TESTLIBS (test-only extras, such as a sibling's header
# types).
function(qx_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS;EXCLUDE;TESTLIBS" ${ARGN})
  file(GLOB src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER src EXCLUDE REGEX "/main\\.cpp$")
  foreach(x ${S_EXCLUDE})
    list(REMOVE_ITEM src ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${src})
  target_link_libraries(${name} PUBLIC ${S_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    qx_add_gtest(${name}_tests SOURCES ${tests} LIBS ${name} ${S_TESTLIBS})
  endif()
endfunction()
