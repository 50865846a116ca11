# The web build's tests (`ctest --preset web`): the native suite's black-box tables against the
# node-run tool, the node-run tool's flushes (and its failing ones), and the browser tests of
# tests/web in Debian's headless Chromium. They run programs of the native build KV_NATIVE_BUILD,
# which the fixture NativeSuite configures (default preset) when it is missing and brings up to date.
set(KV_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH "The native build whose suite runs against the node-run tool")
enable_testing()
set(kv_node_runs bash ${PROJECT_SOURCE_DIR}/tests/node_runs.sh)
add_test(NAME NativeSuite COMMAND ${kv_node_runs} native ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeTables COMMAND ${kv_node_runs} tables ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeFlushes COMMAND ${kv_node_runs} flushes ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeFailingFlushes COMMAND ${kv_node_runs} failing-flushes ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NpmPackages COMMAND ${kv_node_runs} npm ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME BrowserTests COMMAND node ${PROJECT_SOURCE_DIR}/tests/web/page_test.mjs ${CMAKE_BINARY_DIR}/page
                                   ${KV_NATIVE_BUILD}/KVsavetool ${CMAKE_BINARY_DIR}/page-after-unpack.png)
# The tables run 8 tests at a time themselves.
set_tests_properties(NativeSuite PROPERTIES FIXTURES_SETUP NativeSuite PROCESSORS 8)
set_tests_properties(NpmPackages PROPERTIES FIXTURES_SETUP NpmPackages)
set_tests_properties(NodeTables PROPERTIES FIXTURES_REQUIRED NativeSuite PROCESSORS 8)
set_tests_properties(BrowserTests PROPERTIES FIXTURES_REQUIRED "NativeSuite;NpmPackages")
