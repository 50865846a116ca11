# The ctest labels of the suite's tests, each given once here as --gtest_filter patterns over the
# full GoogleTest names (Suite.Test, Instantiation/Suite.Test/Row). tests/CMakeLists.txt applies them;
# the build fails (tests/check_labels.cmake) when a pattern matches no test (a suite renamed or gone)
# or a test carries both labels.

# slow: 0.3 s or more in the default preset (ctest's own times of a full .ci/run, 15 cores shared by
# seven builds), so that `ctest -LE slow` is a quick run; CI runs everything.
set(kv_slow_tests
    LockedFile.* # 10.0 s: a lock held 10 s waited out by a run without standard output
    */LockedFile.* # 10.0 s and 1.5 s a row: wait out a lock held 10 s, and one let go after a second
    ConcurrentResets.* # 4.4 s: many runs of the tool on one save at once
    */KilledWhileWriting.* # 0.4 to 3.3 s a row: the tool killed at each of its system calls in turn
    HugeFile.* # 3.1 to 5.3 s: files of gigabytes backed up in pieces, or read only as far as their text
    */FaultsInEveryCall.* # 2.0 to 4.7 s a row: each system call failing in turn, over a full chain too
    ConcurrentEdit.* # 1.6 s: a run held at its lock while another edits the save
    */LockedInputs.* # 1.0 s a row: an input held locked for a second by another run
    NoLocks.* # 0.7 s: every command on a file system without locks
    */LargeTextRun.* # 0.4 s a row: a 12 MiB text under an address-space limit
    */OutOfMemoryRun.* # 0.8 to 0.9 s a row: a run under an address-space limit
    */SwappedBeforeTheOpen.* # 1.5 s a row: a file swapped while the tool waits before its open
    DecompressBuffer.TextsBeyondTheFirstAllocationGrowIntoTheCapacity # 0.7 s: texts of many sizes inflated
)
if(WIN32)
  list(APPEND kv_slow_tests WindowHold.*) # 60 s under Wine: the window left to close by itself
endif()

# node: the black-box tables that run the tool as a program and hold for the node-run tool too, which
# the web preset's tests run with `node build-web/KVsavetool.cjs` as the tool. Left out, as native
# facts: the kill tests (ptrace), the file-size limits and out-of-memory runs (rlimits), the full
# file system (tmpfs), the unwritable backups (skipped as root) and the Windows console.
set(kv_node_tests
    CommandLine.* CommandLine/* # the argument scan and every command's dispatch
    Convert.* Convert/* # conversions and their refusals
    Unpack.* Unpack/* # unpack rows
    Repack.* Repack/* # repack rows and names
    ResetOnlinePawns.* ResetOnlinePawns/* # reset rows
    MutatedSaves.* MutatedSaves/* # hostile and damaged saves
    EveryCommand/Backup.* NewTarget/NoBackup.* # backups of every command
    Rows/ExistingBackup.* Rows/OddLinkAtBackup.* # what counts as a backup, links at backup names
    Lengths/NameNearTheLimit.* EveryCommand/Leftovers.* Rows/OddLeftoverAt.*link* # names at the length limit, the tool's working names
    Folders/UnicodePaths.* # names outside ASCII
    Places/LongPaths.* # long paths
    Everywhere/IrregularFile.* # FIFOs and devices refused without blocking
)
