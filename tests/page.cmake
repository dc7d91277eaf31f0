# The web page's tests: logic under Node (vitest), and the page in Chromium:
# the showcase pages always, the suites against the headless program once it
# is built (skipped with 77 until then).
if(TARGET skrivo)
  set(skrivo_program $<TARGET_FILE:skrivo>)
else()
  set(skrivo_program ${CMAKE_BINARY_DIR}/skrivo)
endif()
add_test(NAME page_unit COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/page-test.sh unit)
add_test(NAME page_browser COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/page-test.sh browser ${skrivo_program})
set_tests_properties(page_unit page_browser PROPERTIES TIMEOUT 600)
set_tests_properties(page_browser PROPERTIES SKIP_RETURN_CODE 77)
