# The web page's tests: logic under Node (vitest), and the page in Chromium
# against the headless server (skipped until the program is built).
add_test(NAME page_unit COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/page-test.sh unit)
add_test(NAME page_browser COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/page-test.sh browser ${CMAKE_BINARY_DIR}/skrivo)
set_tests_properties(page_unit page_browser PROPERTIES TIMEOUT 300)
set_tests_properties(page_browser PROPERTIES SKIP_RETURN_CODE 77)
