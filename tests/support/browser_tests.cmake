# Read by ctest after the end-to-end tests are listed. A browser test drives a Chromium of its
# own beside a unit; on a machine of few cores, nine of them at once each took more than its
# time while the tests beside them ran as usual. Each takes one slot of the "browser" resource,
# whose count tests/support/run_tests.sh gives ctest from the cores, so that no more than that
# many run at once; the other tests fill the places between them as before.
foreach(name IN LISTS test_e2e_TESTS)
    if(name MATCHES "^(WebConsoleApp|WebPagesE2e|WebPagesIcons)\\.")
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "browser:1")
    endif()
endforeach()
