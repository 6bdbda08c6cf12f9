# `quorvel init` end to end: the starter policy with every kind loads, passes
# `check --strict`, and encoding a ticket that holds one value of every kind
# turns each of them into a token of its kind, leaving none of the values.
#
#   cmake -DTOOL=... -DTICKET=file -DWORK=dir -P init_policy.cmake
set(kinds API_KEY BEARER_TOKEN CARD CLOUD_KEY_ID EMAIL IBAN IPV4 IPV6 JWT MAC PHONE PRIVATE_KEY US_SSN)
set(values "ada.lovelace@example.com" "+44 20 7946 0958" "4111 1111 1111 1111" "DE89 3704 0044 0532 0130 00"
    "078-05-1120" "192.168.1.10" "2001:db8::8a2e:370:7334" "00:1A:2B:3C:4D:5E" "3f9a0c2b7d4e4f1a9b8c7d6e5f4a3b2c"
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c" "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAE" "AKIAIOSFODNN7EXAMPLE"
    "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")
file(MAKE_DIRECTORY "${WORK}")
set(policy "${WORK}/starter_policy.json")

function(run_tool)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "quorvel ${ARGN}: exit status ${status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The kinds in another order and case than the pack's, one of them twice.
string(REPLACE ";" "," list "${kinds}")
string(TOLOWER "${list}" list)
run_tool(init --kinds "us_ssn,${list},EMAIL")
file(WRITE "${policy}" "${out}")
set(failures "")
# The patterns follow the order asked for, each kind once (EMAIL has one).
if(NOT out MATCHES "\"patterns\": \\[\n *\\{\"name\": \"US_SSN\"")
  string(APPEND failures "the patterns do not start with US_SSN\n")
endif()
string(REGEX MATCHALL "\"name\": \"EMAIL\"" emails "${out}")
list(LENGTH emails email_count)
if(NOT email_count EQUAL 1)
  string(APPEND failures "${email_count} EMAIL patterns, expected 1\n")
endif()
run_tool(check --strict --policy "${policy}")
run_tool(encode --policy "${policy}" "${TICKET}")

foreach(kind IN LISTS kinds)
  if(NOT out MATCHES "<${kind}:[0-9a-f]+>")
    string(APPEND failures "no ${kind} token\n")
  endif()
endforeach()
foreach(value IN LISTS values)
  string(FIND "${out}" "${value}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "left in the payload: ${value}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}encode gave:\n${out}")
endif()
