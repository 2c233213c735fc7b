# Runs natjoin on one command-line case and compares what it gives, byte for
# byte, with the files of the case folder:
#   query.txt   the query file, copied into a scratch folder (optional)
#   args        the arguments, default "query.txt out.txt" (optional)
#   stderr.txt  the expected standard error stream
#   out.txt     the expected output file; without it the output file, filled
#               beforehand, must be left exactly as it was
#   stdout.txt  the expected standard output, for the commands that write
#               there (--check, --help); without it only a Windows run's
#               "PAUSE" prompt may appear there
#   status      the expected exit status
# Called with -DNATJOIN=<binary> -DCASE_DIR=<case> -DWORK_DIR=<scratch>, and
# for a Windows build -DEMULATOR=<runner> -DWINDOWS=1: the expected files
# then hold for CR LF line ends, and a complete run must reach "PAUSE".

set(kUntouched "natjoin must leave this file as it is\n")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
if(EXISTS "${CASE_DIR}/query.txt")
  file(COPY_FILE "${CASE_DIR}/query.txt" "${WORK_DIR}/query.txt")
endif()

set(args query.txt out.txt)
if(EXISTS "${CASE_DIR}/args")
  file(READ "${CASE_DIR}/args" args_text)
  separate_arguments(args UNIX_COMMAND "${args_text}")
endif()

# Fill the output file beforehand so that "left untouched" can be seen.
list(LENGTH args arg_count)
set(output "")
set(prefilled FALSE)
set(first_arg "")
if(arg_count GREATER 0)
  list(GET args 0 first_arg)
endif()
if(arg_count GREATER 1 AND NOT first_arg MATCHES "^-")
  list(GET args 1 output)
  list(GET args 0 query)
  get_filename_component(output_dir "${WORK_DIR}/${output}" DIRECTORY)
  if(NOT output STREQUAL query AND IS_DIRECTORY "${output_dir}"
     AND NOT output MATCHES "^/dev/")
    file(WRITE "${WORK_DIR}/${output}" "${kUntouched}")
    set(prefilled TRUE)
  endif()
endif()

file(WRITE "${WORK_DIR}/stdin.empty" "")
execute_process(
  COMMAND ${EMULATOR} ${NATJOIN} ${args}
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE status
  INPUT_FILE "${WORK_DIR}/stdin.empty"
  OUTPUT_FILE "${WORK_DIR}/stdout.actual"
  ERROR_FILE "${WORK_DIR}/stderr.actual")

set(failures "")
set(compare_options "")
if(WINDOWS)
  set(compare_options --ignore-eol)
endif()

# On Windows every line end written must be CR LF.
function(expect_crlf actual what)
  if(NOT WINDOWS OR NOT EXISTS "${actual}")
    return()
  endif()
  file(READ "${actual}" hex HEX)
  # One "hh " group per byte keeps every match aligned to a byte.
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" bare "${bytes}")
  string(FIND "${bare}" "0a " bare_lf)
  if(NOT bare_lf EQUAL -1)
    set(failures "${failures}${what} has a line end without CR\n" PARENT_SCOPE)
  endif()
endfunction()

function(expect_same_file expected actual what)
  if(NOT ARGV3 STREQUAL "as_written_by_cmake")
    expect_crlf("${actual}" "${what}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E compare_files ${compare_options}
            "${expected}" "${actual}"
    RESULT_VARIABLE differ)
  if(differ)
    file(READ "${expected}" want)
    if(EXISTS "${actual}")
      file(READ "${actual}" got)
    else()
      set(got "(no file)")
    endif()
    set(failures "${failures}${what} differs.\n--- expected:\n${want}\n--- got:\n${got}\n"
        PARENT_SCOPE)
  endif()
endfunction()

file(STRINGS "${CASE_DIR}/status" expected_status LIMIT_COUNT 1)
if(NOT status STREQUAL expected_status)
  string(APPEND failures "exit status ${status}, expected ${expected_status}\n")
endif()

expect_same_file("${CASE_DIR}/stderr.txt" "${WORK_DIR}/stderr.actual"
                 "standard error")

if(EXISTS "${CASE_DIR}/out.txt")
  expect_same_file("${CASE_DIR}/out.txt" "${WORK_DIR}/${output}"
                   "output file ${output}")
elseif(prefilled)
  file(WRITE "${WORK_DIR}/untouched.expected" "${kUntouched}")
  expect_same_file("${WORK_DIR}/untouched.expected" "${WORK_DIR}/${output}"
                   "output file ${output}, which must stay untouched,"
                   as_written_by_cmake)
elseif(output AND NOT output MATCHES "^/dev/" AND EXISTS "${WORK_DIR}/${output}")
  string(APPEND failures "output file ${output} was created\n")
endif()

# The output is written to a temporary file beside it, which a finished run
# never leaves behind.
file(GLOB leftovers "${WORK_DIR}/.*.natjoin-*")
if(leftovers)
  string(APPEND failures "temporary file left: ${leftovers}\n")
endif()

# A run writes nothing to standard output, but for the "PAUSE" prompt that
# ends a complete run on Windows.
file(SIZE "${WORK_DIR}/stdout.actual" stdout_size)
if(EXISTS "${CASE_DIR}/stdout.txt")
  expect_same_file("${CASE_DIR}/stdout.txt" "${WORK_DIR}/stdout.actual"
                   "standard output")
elseif(WINDOWS AND status EQUAL 0 AND stdout_size EQUAL 0)
  string(APPEND failures "a complete run did not reach PAUSE\n")
elseif((NOT WINDOWS OR NOT status EQUAL 0) AND stdout_size GREATER 0)
  file(READ "${WORK_DIR}/stdout.actual" stdout_text)
  string(APPEND failures "unexpected standard output: ${stdout_text}\n")
endif()

# Run again with the standard error stream on the null device, where a
# large document's output file is written while the document is still
# being read: the status and the output file must be the same.
if(NOT WINDOWS AND NOT first_arg MATCHES "^-" AND EXISTS "${CASE_DIR}/query.txt"
   AND NOT output MATCHES "/" AND (prefilled OR EXISTS "${CASE_DIR}/out.txt"))
  set(again "${WORK_DIR}/discarded")
  file(MAKE_DIRECTORY "${again}")
  file(COPY_FILE "${CASE_DIR}/query.txt" "${again}/query.txt")
  if(prefilled)
    file(WRITE "${again}/${output}" "${kUntouched}")
  endif()
  execute_process(
    COMMAND ${NATJOIN} ${args}
    WORKING_DIRECTORY "${again}"
    RESULT_VARIABLE again_status
    INPUT_FILE "${WORK_DIR}/stdin.empty"
    OUTPUT_FILE "${again}/stdout.actual"
    ERROR_FILE /dev/null)
  if(NOT again_status STREQUAL expected_status)
    string(APPEND failures "with standard error discarded: exit status "
           "${again_status}, expected ${expected_status}\n")
  endif()
  if(EXISTS "${CASE_DIR}/out.txt")
    expect_same_file("${CASE_DIR}/out.txt" "${again}/${output}"
                     "with standard error discarded, output file ${output}")
  elseif(prefilled)
    expect_same_file("${WORK_DIR}/untouched.expected" "${again}/${output}"
                     "with standard error discarded, output file ${output}, which must stay untouched,"
                     as_written_by_cmake)
  endif()
  file(GLOB leftovers "${again}/.*.natjoin-*")
  if(leftovers)
    string(APPEND failures "with standard error discarded, temporary file left: ${leftovers}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
