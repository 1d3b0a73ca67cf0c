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

# pexo_add_library(NAME DIR LIBS...): a static library from every .cpp/.h below DIR.
function(pexo_add_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${dir} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARGN})
  pexo_use_pch(${name} pexo_pch)
endfunction()

# pexo_add_tests(DIR LIBS...): one Qt Test executable per test_*.cpp below DIR, registered with CTest.
function(pexo_add_tests dir prefix)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${prefix}_${_n})
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${ARGN} Qt6::Test)
    pexo_use_pch(${_target} pexo_test_pch)
    add_test(NAME ${_target} COMMAND ${_target})
    set_tests_properties(${_target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endforeach()
endfunction()
