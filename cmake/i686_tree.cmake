# The 32-bit PC's build in build/i686 (cmake/i686-linux-gnu.cmake): its
# static programs, its Debian package (i386) and the Linux platform's
# unit tests, which run here (an x86-64 kernel runs i686 programs). Built
# with the normal tree where the cross compiler is installed
# (scripts/install-deps); the boot stick (scripts/make-stick) takes its
# quorvel.
find_program(QV_I686_CXX i686-linux-gnu-g++)
if(QV_NATIVE AND NOT CMAKE_CROSSCOMPILING AND NOT QV_SANITIZE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  if(NOT QV_I686_CXX)
    message(STATUS "The 32-bit tree (build/i686) is not built: no i686-linux-gnu-g++ (scripts/install-deps installs g++-i686-linux-gnu)")
    return()
  endif()
  include(ExternalProject)
  set(QV_I686_DIR ${CMAKE_BINARY_DIR}/i686)
  ExternalProject_Add(quorvel-i686
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${QV_I686_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/i686-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${CMAKE_CXX_FLAGS_RELWITHDEBINFO}
      -DQV_STATIC_PROGRAMS=ON
      -DQV_TEST_FOLDERS=linux_unit
    # Its own build runs each time (ninja there knows what changed); the
    # cross tree is never installed from here.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QV_I686_DIR}/quorvel ${QV_I686_DIR}/tests/test_linux_unit)
  # The boot stick (scripts/make-stick) of both trees' programs.
  add_custom_target(stick
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-stick --build ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/quorvel-stick.img
    DEPENDS quorvel quorvel-i686 USES_TERMINAL VERBATIM)
  if(QV_TESTS)
    # The Linux platform's unit tests as the 32-bit program runs them.
    add_test(NAME linux_unit.i686 COMMAND ${QV_I686_DIR}/tests/test_linux_unit WORKING_DIRECTORY ${QV_I686_DIR})
    set_tests_properties(linux_unit.i686 PROPERTIES LABELS "i686" TIMEOUT 300)
    add_test(NAME install.package_i386 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package_test.sh ${QV_I686_DIR})
    set_tests_properties(install.package_i386 PROPERTIES LABELS "package" TIMEOUT 600 SKIP_RETURN_CODE 77)
  endif()
endif()
