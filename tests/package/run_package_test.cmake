# Installs the Ruzadedu package from BUILD_DIR into a scratch prefix, builds the outside project
# SOURCE_DIR against it with GENERATOR and CXX_COMPILER, runs its programs and checks their output.
# Run with cmake -P; the scratch directory is removed afterwards.
string(RANDOM LENGTH 10 tag)
set(work "${BUILD_DIR}/package-test-${tag}")
file(REMOVE_RECURSE "${work}")

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_match text regex)
  if(NOT text MATCHES "${regex}")
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "output\n${text}\ndoes not match\n${regex}")
  endif()
endfunction()

step("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${work}/prefix")
foreach(f lib/libruzadedu.a lib/libruzadedu_runtime.a include/ruzadedu/ruzadedu.h
          include/ruzadedu/stops_and_io.h
          lib/cmake/ruzadedu/ruzadedu-config.cmake lib/cmake/ruzadedu/ruzadedu-config-version.cmake
          lib/pkgconfig/ruzadedu.pc bin/norvane bin/norvane-trace bin/gen_grid bin/norvane-plot
          lib/libnorvane_field.a include/norvane/field_grid.h include/norvane/field_tracer.h
          include/norvane/line_sweep.h lib/cmake/norvane/norvane-config.cmake)
  if(NOT EXISTS "${work}/prefix/${f}")
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "install did not put ${f} in place")
  endif()
endforeach()
# Nothing with a generic name on the include path: only the include/ruzadedu and include/norvane directories.
file(GLOB loose "${work}/prefix/include/*.h")
if(loose)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "headers outside include/ruzadedu and include/norvane: ${loose}")
endif()

step("configure" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${work}/build" -G "${GENERATOR}"
     "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release
     "-DCMAKE_PREFIX_PATH=${work}/prefix")
step("build" "${CMAKE_COMMAND}" --build "${work}/build")

# The GSE z axis in GSM: a turn about the common x axis, so x is 0 and y, z lie on the unit circle.
# Worked independently with the low-precision almanac sun and the pole at 79.8 N, 71.8 W:
# (0, -0.5155, 0.8569); the library's pole table gives the same within 1e-3.
step("example" "${work}/build/example")
expect_match("${step_output}" "^GSM: -?0\\.000000 -0\\.51[56][0-9][0-9][0-9] 0\\.85[67][0-9][0-9][0-9]\n$")
string(REGEX MATCH "GSM: [^ ]+ ([^ ]+) ([^\n]+)" _ "${step_output}")
set(y "${CMAKE_MATCH_1}")
set(z "${CMAKE_MATCH_2}")

# The engine's outside program: the uniform field at a point, and a line that climbs along +z from the
# seed until the grid (the cube to z = 20) ends: its last point lies within a step of that face.
step("engine_example" "${work}/build/engine_example")
expect_match("${step_output}" "^field 0\\.0 0\\.0 -20\\.0 iout 0\nline [0-9]+ points, last z (19|20)\n$")

# Sunrise in Paris on 2030-06-21 at about 03:53 UT (true horizon); the 8645 samples and the 3 events each print
# the dipole warning, all silenced.
set(check_output "^doy 64 version 3\\.3 \\[Nov 2021      \\]\nnorm 1\\.00000\nsilenced 8648 lines, sunrise 03:5[0-9]\n\
collected \\[ \\*\\*\\* Ruzadedu/cv_date_to_doty: iday= +29\\]\n\
collected \\[ \\*\\*\\* Ruzadedu/cv_date_to_doty: this month has only 28 days\\]\n\
caught \\[\\*\\*\\* Ruzadedu: error iday in cv_date_to_doty\\]\n$")
step("check_package" "${work}/build/check_package")
expect_match("${step_output}" "${check_output}")
step("check_package_fast_math" "${work}/build/check_package_fast_math")
expect_match("${step_output}" "${check_output}")

# The same example built by hand with the flags of the pkg-config file.
find_program(pkg_config NAMES pkg-config pkgconf)
if(pkg_config)
  step("pkg-config" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${work}/prefix/lib/pkgconfig"
       "${pkg_config}" --cflags --libs ruzadedu)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  # Also with the flags of the environment's CXXFLAGS, as a hand build takes them (the sanitized
  # suite builds everything with its sanitizers there).
  separate_arguments(env_flags UNIX_COMMAND "$ENV{CXXFLAGS}")
  step("build with pkg-config" "${CXX_COMPILER}" -std=c++20 ${env_flags} "${SOURCE_DIR}/example.cpp" ${pc_flags}
       -o "${work}/example_pc")
  step("example_pc" "${work}/example_pc")
  expect_match("${step_output}" "^GSM: -?0\\.000000 -0\\.51[56][0-9][0-9][0-9] 0\\.85[67][0-9][0-9][0-9]\n$")
endif()

# Without C++20 the headers of the library and of the engine stop at once with a message saying so
# (not on a line of their own).
foreach(program example.cpp engine_example.cpp)
  execute_process(COMMAND "${CXX_COMPILER}" -std=c++17 -fsyntax-only "-I${work}/prefix/include"
                  "${SOURCE_DIR}/${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${program} compiled with -std=c++17")
  endif()
  string(FIND "${err}" "error" first_error)
  string(SUBSTRING "${err}" ${first_error} 120 first_error)
  expect_match("${first_error}" "^error: (#error )?\"ruzadedu and norvane need C\\+\\+20: compile with -std=c\\+\\+20")
endforeach()

file(REMOVE_RECURSE "${work}")
message(STATUS "package test passed (GSM y ${y}, z ${z})")
