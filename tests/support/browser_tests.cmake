# Read by ctest after the end-to-end tests are listed. A browser test drives a Chromium of its
# own beside a unit; on a machine of few cores, nine of them at once each took more than its
# time while the tests beside them ran as usual. Each takes one slot of the "browser" resource,
# whose count tests/support/run_tests.sh gives ctest from the cores, so that no more than that
# many run at once; the other tests fill the places between them as before.
# The outage, changeover and order matrices each run a unit beside dozens of fake devices: on two
# cores, a dozen of them at once beside the other tests each took more than its bounds. Each takes
# a slot of the "matrix" resource, one a core (run_tests.sh), in the same way.
foreach(name IN LISTS test_e2e_TESTS)
    if(name MATCHES "^(WebConsoleApp|WebPagesE2e|WebPagesIcons)\\.")
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "browser:1")
    elseif(name MATCHES "^(WriterOutage|ReaderOutage|Failures/ChangeoverRoad|Orders/)")
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "matrix:1")
    endif()
endforeach()
