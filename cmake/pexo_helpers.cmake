# Precompiled headers: the Qt, QCoro and standard headers that nearly every file includes, parsed
# once per set instead of once per file (the project's own headers stay out, so editing one
# rebuilds only the files that include it). The sets are narrow on purpose: the umbrella headers
# (<QtCore/QtCore>, <QtTest/QtTest>) made a 300 MB header for no gain.
option(PEXO_USE_PCH "Precompile the common Qt headers" ON)
function(pexo_use_pch target pch)
  if(PEXO_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# pexo_pch_target(NAME HEADERS <headers> LIBS <libs>): an object library carrying one precompiled
# set. The users of a set link at least its LIBS (the Qt module macros must match) and are
# compiled with its optimisation level.
function(pexo_pch_target name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_dummy.cpp)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  # ccache needs the header free of its build time to cache the files that use it.
  target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  if(PEXO_CCACHE)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${PROJECT_SOURCE_DIR}/cmake/pch_checksum.sh;${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}")
  endif()
endfunction()

# The sets below are written for clang (its timestamp flag, its way of finding the .pch); another
# compiler builds without them.
if(PEXO_USE_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(STATUS "Precompiled headers off: set up for clang, not ${CMAKE_CXX_COMPILER_ID}")
  set(PEXO_USE_PCH OFF)
endif()

if(PEXO_USE_PCH)
  # The users name the set with -include alone (clang finds the .pch beside the header by
  # itself): a path behind -Xclang, CMake's default, is not one ccache makes relative, so no
  # other checkout would share the cache.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)

  set(PEXO_PCH_STD <memory> <functional> <optional> <utility> <vector> <algorithm> <chrono>)
  set(PEXO_PCH_CORE
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QSet> <QVariant>
    <QDateTime> <QTimer> <QPointer> <QUrl> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue>
    <QCoro/QCoroTask>)
  # The IM SDK, the devserver and the client's lowest layers.
  pexo_pch_target(pexo_pch HEADERS ${PEXO_PCH_CORE} ${PEXO_PCH_STD} LIBS Qt6::Core QCoro6::Core)
  # The layers from the UI kit up.
  pexo_pch_target(pexo_widgets_pch
    HEADERS ${PEXO_PCH_CORE} ${PEXO_PCH_STD}
      <QWidget> <QLabel> <QPushButton> <QBoxLayout> <QPainter> <QPixmap> <QImage> <QIcon> <QFont>
      <QFontMetrics> <QColor> <QEvent> <QMouseEvent> <QKeyEvent>
    LIBS Qt6::Widgets QCoro6::Core)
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
