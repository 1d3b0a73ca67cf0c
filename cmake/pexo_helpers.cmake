# Shared precompiled header set for every Qt target; targets reuse it so it is compiled once.
set(PEXO_PCH_HEADERS
  <QtCore/QtCore>
  <QtNetwork/QtNetwork>
  <memory> <functional> <optional> <variant> <vector>
)

add_library(pexo_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_dummy.cpp)
target_link_libraries(pexo_pch PRIVATE Qt6::Core Qt6::Network)
target_precompile_headers(pexo_pch PRIVATE ${PEXO_PCH_HEADERS})

# pexo_add_library(NAME DIR LIBS...): a static library from every .cpp/.h below DIR.
function(pexo_add_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${dir} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_precompile_headers(${name} REUSE_FROM pexo_pch)
endfunction()

# pexo_add_tests(DIR LIBS...): one Qt Test executable per test_*.cpp below DIR, registered with CTest.
function(pexo_add_tests dir prefix)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${prefix}_${_n})
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${ARGN} Qt6::Test)
    target_precompile_headers(${_target} REUSE_FROM pexo_pch)
    add_test(NAME ${_target} COMMAND ${_target})
    set_tests_properties(${_target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endforeach()
endfunction()
