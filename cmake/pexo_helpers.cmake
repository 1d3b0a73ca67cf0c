# Precompiled headers are off by default: measured here, the umbrella Qt headers made each
# compile load a 300 MB header for no gain, and they keep ccache from caching anything. With
# ccache (installed by scripts/setup) side-by-side builds and rebuilds hit the cache instead.
option(PEXO_USE_PCH "Use the shared precompiled headers" OFF)
function(pexo_use_pch target pch)
  if(PEXO_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# Shared precompiled header set for every Qt target; targets reuse it so it is compiled once.
set(PEXO_PCH_HEADERS
  <QtCore/QtCore>
  <QtNetwork/QtNetwork>
  <memory> <functional> <optional> <variant> <vector>
)

if(PEXO_USE_PCH)
add_library(pexo_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_dummy.cpp)
target_link_libraries(pexo_pch PRIVATE Qt6::Core Qt6::Network)
target_precompile_headers(pexo_pch PRIVATE ${PEXO_PCH_HEADERS})

# Test suites include Qt Test and Widgets everywhere: a set of their own, built once.
add_library(pexo_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_dummy.cpp)
target_link_libraries(pexo_test_pch PRIVATE Qt6::Core Qt6::Network Qt6::Widgets Qt6::Test)
target_precompile_headers(pexo_test_pch PRIVATE ${PEXO_PCH_HEADERS} <QtWidgets/QtWidgets> <QtTest/QtTest>)
endif()

# Qt Test puts the build and source folders of each target into its compile flags; no suite
# looks for test data by them (test_single_instance gets its own), and flags that name a folder
# keep checkouts side by side from sharing the cache.
get_target_property(_test_defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _test_defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_test_defs}")

# pexo_add_library(NAME DIR LIBS...): a static library from every .cpp/.h below DIR.
function(pexo_add_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${dir} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARGN})
  pexo_use_pch(${name} pexo_pch)
endfunction()

# pexo_add_tests(DIR PREFIX LIBS <libs...> [GROUPS <name> <regex> ...]): the test_*.cpp below DIR
# linked into a few executables (PREFIX_<name>_tests for the files whose name matches the first
# matching regex, PREFIX_tests for the rest), each file registered with CTest as PREFIX_<file>
# and run in a process of its own (tests/support/test_main.h).
function(pexo_add_tests dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;GROUPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  set(_groups)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_group ${prefix}_tests)
    set(_pairs ${ARG_GROUPS})
    while(_pairs)
      list(POP_FRONT _pairs _gname _gregex)
      if(_n MATCHES "${_gregex}")
        set(_group ${prefix}_${_gname}_tests)
        break()
      endif()
    endwhile()
    list(APPEND _groups ${_group})
    list(APPEND _files_${_group} ${_t})
    list(APPEND _names_${_group} ${_n})
  endforeach()
  list(REMOVE_DUPLICATES _groups)
  foreach(_g ${_groups})
    add_executable(${_g} ${_files_${_g}})
    target_link_libraries(${_g} PRIVATE ${ARG_LIBS} Qt6::Test)
    pexo_use_pch(${_g} pexo_test_pch)
    foreach(_n ${_names_${_g}})
      add_test(NAME ${prefix}_${_n} COMMAND ${_g} ${_n})
      set_tests_properties(${prefix}_${_n} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
    endforeach()
  endforeach()
endfunction()
