// fsync for the node-run tool (emscripten, NODERAWFS): emscripten's node file system takes fsync for
// a no-op, so a file the tool reports as flushed would not be. The descriptors it opens on the
// machine's files get a real fsync; streams of the in-memory file system keep emscripten's answer.
mergeInto(LibraryManager.library, {
  fd_sync__deps: ['$SYSCALLS', '$FS', '$ERRNO_CODES'],
  fd_sync__sig: 'ii',
  fd_sync: function (fd) {
    try {
      var stream = SYSCALLS.getStreamFromFD(fd);
      if (stream.nfd !== undefined && !stream.stream_ops) {
        require('fs').fsyncSync(stream.nfd);
      }
      return 0;
    } catch (e) {
      if (e instanceof FS.ErrnoError) {
        return e.errno;
      }
      return (e && e.code && ERRNO_CODES[e.code]) || {{{ cDefine('EIO') }}};
    }
  },
});
