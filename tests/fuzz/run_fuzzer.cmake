# SPDX-License-Identifier: MIT
# One bounded fuzz run, as CTest starts it:
#   cmake -DFUZZER=exe -DSEEDS=dir -DWORK=dir -DARTIFACTS=dir -DSECONDS=n -DMAX_LEN=n -P run_fuzzer.cmake
# WORK starts empty on every run and is the only folder libFuzzer writes new inputs to; SEEDS
# (the corpus kept in the repository) is only read. A crash, a leak, a sanitizer report or a
# slow input makes libFuzzer exit non-zero, and the run fails with the input saved in ARTIFACTS.
foreach(var FUZZER SEEDS WORK ARTIFACTS SECONDS MAX_LEN)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${ARTIFACTS})

execute_process(
    COMMAND ${FUZZER} ${WORK} ${SEEDS}
        -max_total_time=${SECONDS} -max_len=${MAX_LEN}
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
        -artifact_prefix=${ARTIFACTS}/
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER}: a finding (exit ${result}); its input is in ${ARTIFACTS}")
endif()
