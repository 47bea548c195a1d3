# Runs a check of the tree's text over a planted tree and judges its verdict,
# for the checks' self-tests (cmake/MallLayersTest.cmake,
# cmake/MallStyleTest.cmake).

# Runs `check` (a script run as `cmake -D<root_var>=<tree> -P <check>`) over
# `tree`. It must pass when `want` is "", else fail with `want` in its
# output, and, when a further argument is given, with output matching that
# pattern. A wrong verdict is appended to `failures` in the caller, under
# `name`.
function(mall_judge_planted check root_var tree name want)
  execute_process(COMMAND ${CMAKE_COMMAND} -D${root_var}=${tree} -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(want STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: should pass, but:\n${out}")
    endif()
  else()
    string(FIND "${out}" "${want}" at)
    set(also TRUE)
    if(ARGC GREATER 5 AND NOT out MATCHES "${ARGV5}")
      set(also FALSE)
    endif()
    if(rc EQUAL 0 OR at EQUAL -1 OR NOT also)
      list(APPEND failures
           "${name}: should fail with\n  ${want}\nbut gave status ${rc} and:\n${out}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Ends the self-test `label` of `count` cases: fails listing `failures`, or
# says that every verdict was right.
function(mall_planted_report label count failures)
  if(failures)
    list(JOIN failures "\n" text)
    message("${text}")
    message(FATAL_ERROR "${label}: wrong verdicts above")
  endif()
  message(STATUS "${label}: ${count} planted cases judged right")
endfunction()
