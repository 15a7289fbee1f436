# Test-time discovery of a GoogleTest program's tests as one ctest test per suite (corvaline_test_suite with
# CORVALINE_TEST_GROUPING=suite): ctest includes it before it runs the tests, the way GoogleTest's PRE_TEST
# discovery works, and it writes the program's add_test lines to a file that ctest includes next.
#
# Each suite becomes the test "<Suite>.* (<label>)", which runs the program once with --gtest_filter=<Suite>.*: a
# name that starts with the suite's own "<Suite>." as each test's name did, so that a ctest -R/-E over suite names
# selects the same tests. A suite of more than SHARD_SIZE tests is split into about equal shards of consecutive
# tests, "<Suite>.* (<label>, <i> of <n>)", each naming its tests in the filter, so that no single process holds a
# long suite's whole time. A test named DISABLED_ is left out (as ctest left out its own row); a suite of disabled
# tests only is a disabled ctest test. The suite's output names each failing test ("[  FAILED  ] Suite.Test").

# corvaline_write_suite_tests(EXECUTABLE path WORKING_DIR dir LABEL label TIMEOUT s SHARD_SIZE n
#                             DISCOVERY_TIMEOUT s OUTPUT file [COST c])
function(corvaline_write_suite_tests)
  cmake_parse_arguments(G "" "EXECUTABLE;WORKING_DIR;LABEL;TIMEOUT;SHARD_SIZE;DISCOVERY_TIMEOUT;OUTPUT;COST" ""
                        ${ARGN})
  execute_process(COMMAND "${G_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${G_WORKING_DIR}" TIMEOUT ${G_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${G_EXECUTABLE} failed (${result}):\n${listing}")
  endif()
  # GoogleTest's names hold no ';', '[' or ']'; a parameter's printed value after "  # " may, and is dropped here.
  string(REGEX REPLACE "  +#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suite_count 0)
  set(in_suite FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)$" AND in_suite)
      list(APPEND "tests_${suite_count}" "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      math(EXPR suite_count "${suite_count} + 1")
      set("suite_${suite_count}" "${CMAKE_MATCH_1}")
      set("tests_${suite_count}" "")
      set(in_suite TRUE)
    else()
      set(in_suite FALSE)  # the header line ("Running main() from ...")
    endif()
  endforeach()

  set(props "LABELS [==[${G_LABEL}]==] TIMEOUT ${G_TIMEOUT} WORKING_DIRECTORY [==[${G_WORKING_DIR}]==]")
  # A first run (no timing history) starts the costliest first: the cost of a test (COST, else 1) times the tests
  # of the suite or shard, so that the long shards do not come last and hold the run's end.
  if(NOT G_COST)
    set(G_COST 1)
  endif()
  set(script "")
  set(suite_numbers "")
  if(suite_count GREATER 0)
    foreach(n RANGE 1 ${suite_count})
      list(APPEND suite_numbers ${n})
    endforeach()
  endif()
  foreach(n IN LISTS suite_numbers)
    set(suite "${suite_${n}}")
    set(enabled "")
    foreach(test IN LISTS "tests_${n}")
      if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
        list(APPEND enabled "${test}")
      endif()
    endforeach()
    list(LENGTH enabled count)
    list(LENGTH "tests_${n}" all)
    if(count EQUAL 0)
      set(name "${suite}.* (${G_LABEL})")
      string(APPEND script "add_test([==[${name}]==] [==[${G_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE ${props})\n")
      continue()
    endif()
    math(EXPR shards "(${count} + ${G_SHARD_SIZE} - 1) / ${G_SHARD_SIZE}")
    set(first 0)
    foreach(shard RANGE 1 ${shards})
      # Shard i of n takes the tests [count * (i - 1) / n, count * i / n): their sizes differ by one at most.
      math(EXPR end "${count} * ${shard} / ${shards}")
      if(shards EQUAL 1)
        set(name "${suite}.* (${G_LABEL})")
      else()
        set(name "${suite}.* (${G_LABEL}, ${shard} of ${shards})")
      endif()
      if(shards EQUAL 1 AND count EQUAL all)
        set(filter "${suite}.*")
      else()
        set(names "")
        math(EXPR last "${end} - 1")
        foreach(i RANGE ${first} ${last})
          list(GET enabled ${i} test)
          list(APPEND names "${suite}.${test}")
        endforeach()
        string(REPLACE ";" ":" filter "${names}")
      endif()
      math(EXPR cost "${G_COST} * (${end} - ${first})")
      string(APPEND script "add_test([==[${name}]==] [==[${G_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES ${props} COST ${cost})\n")
      set(first ${end})
    endforeach()
  endforeach()
  file(WRITE "${G_OUTPUT}" "${script}")
endfunction()
