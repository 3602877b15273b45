# qx_keyring_tests(PREFIX TARGET SUITE): one ctest per keyring mode, each on its own private
# bus (with_keyring.sh), running the gtest suites SUITE + Unlocked / Locked / NoBus.
function(qx_keyring_tests prefix target suite)
  foreach(pair IN ITEMS unlocked:Unlocked locked:Locked nobus:NoBus)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 mode)
    list(GET pair 1 name)
    add_test(NAME ${prefix}.keyring.${mode}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh ${mode} $<TARGET_FILE:${target}>
              --gtest_filter=${suite}${name}.*)
    set_tests_properties(${prefix}.keyring.${mode} PROPERTIES LABELS keyring TIMEOUT 60)
  endforeach()
endfunction()
