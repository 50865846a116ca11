# The ctest labels of the suite's tests, carried by the tests' own names: the first part of a full
# GoogleTest name (the suite of a plain test, the instantiation of a table: the part before "." or
# "/") starts with the label's word, so that a new test is labelled by how it is named. The patterns
# below are --gtest_filter patterns over the full names; tests/CMakeLists.txt applies them, and the
# build fails (tests/check_labels.cmake) when a label has no test.
#
# Slow...: 0.3 s or more in the default preset (ctest prints each test's time), so that
# `ctest -LE slow` is a quick run; CI runs everything. The slowest wait out a lock held 10 s, run
# many tools at once, kill the tool at each of its system calls, or fail each call in turn.
#
# Node...: the black-box tables that run the tool as a program and hold for the node-run tool too,
# which the web preset's tests run with `node build-web/KVsavetool.cjs` as the tool. Left out, as
# native facts: the kill tests (ptrace), the file-size limits and out-of-memory runs (rlimits), the
# full file system (tmpfs), the unwritable backups (skipped as root) and the Windows console.
set(kv_slow_tests Slow*)
set(kv_node_tests Node*)
