// A slow file system of the test's own: kelvarin_slowfs mounted in the test's
// temporary folder, mirroring <tmp>/backing at <tmp>/mnt, gone with the object.
// One to a folder. The fixture runs multithreaded: a write that sleeps does not
// hold up a stat() of another file, so the stall monitor's probe is slow only
// through StatDelayMs. The fixture also gets SIGTERM (and unmounts itself) when
// the thread that made the object ends, so make it on the test's own thread.
#pragma once

#include <sys/types.h>

#include <string>

struct TSlowFsOptions {
  int WriteDelayMs = 0;  // extra ms for each 128 MiB written to WriteMatch
  std::string WriteMatch = "bigfile.bin";
  int StatDelayMs = 0;  // extra ms for each getattr of StatMatch
  std::string StatMatch = "probe.tmp";
  int DelayAfterMiB = 0;          // the write delay starts after this much
  int FirstN = -1;                // only the first N slowed 128 MiB units; below zero: all
  long long FullAfterBytes = -1;  // FullMatch cannot grow past this: its disk is full
  std::string FullMatch = "telemetry.csv";
  // The disk has room again after refusing this many writes, as when space is
  // freed; the log says "full: refused <n>" for each. Below zero: never.
  long long FullRefusals = -1;
  std::string FsyncErrorMatch;  // fsync of this file or folder fails with EIO; empty: none
  int ReadDelayMs = 0;          // extra ms for each 128 MiB read from ReadMatch
  std::string ReadMatch = "bigfile.bin";
  std::string ReadErrorMatch;     // reads of this file fail with EIO; empty: none
  std::string OpendirErrorMatch;  // opening this folder fails with EACCES; empty: none
  std::string RefuseDirectMatch;  // opening this file with O_DIRECT fails with EINVAL; empty: none
  // Faults of a drive that loses or misplaces data, on FaultMatch; every
  // write is acknowledged whole. Below zero: none.
  std::string FaultMatch = "bigfile.bin";
  long long FlipByteAt = -1;   // this byte is stored inverted
  long long DropWriteAt = -1;  // DropWriteBytes from here on are not stored
  long long DropWriteBytes = 65536;
  long long MisdirectFrom = -1;  // the 4096 bytes written here are stored at MisdirectTo
  long long MisdirectTo = -1;
  // The DropOverwriteNth-th overwrite (1: the first) of the 4096 bytes at
  // DropOverwriteAt is not stored; the log says "overwrite dropped: <n>".
  long long DropOverwriteAt = -1;
  long long DropOverwriteNth = 1;
  // A volatile write cache on VolatileMatch: writes stay in the fixture's
  // memory until the file's fsync, up to VolatileLimitMiB (older ones then go
  // on to the disk); Cut() throws away what is not flushed, and the files
  // created since their folder's last fsync (the log says "forgot: PATH").
  // Empty: none.
  std::string VolatileMatch;
  int VolatileLimitMiB = 256;
  long long CutLosesAt = -1;  // Cut(true) also zeroes the 4096 bytes here, flushed or not
  // A drive's fast write cache on CacheMatch: the first CacheFastMiB written
  // go at CacheFastMBps, the rest at CacheSlowMBps (MiB/s; 0: as fast as the
  // disk); after CacheIdleMs without such writes the budget refills at
  // CacheRefillMBps (0: never). The log says "cache: full after <n> bytes"
  // and "cache: refilled to <n> bytes". CacheFastMiB 0: no cache.
  std::string CacheMatch = "bigfile.bin";
  int CacheFastMiB = 0;
  int CacheFastMBps = 0;
  int CacheSlowMBps = 0;
  int CacheIdleMs = 1000;
  int CacheRefillMBps = 0;
  // Writes to this file are acknowledged and not stored, and its
  // pre-allocation takes no space: a drive of no size. Empty: none.
  std::string DiscardMatch;
  // Until Release(), each HoldOp ("read", "write", "unlink" or "fsyncdir")
  // of HoldMatch waits, but the first HoldSkip of them; the log says
  // "held: <op> <name>". Empty: none.
  std::string HoldOp;
  std::string HoldMatch = "bigfile.bin";
  int HoldSkip = 0;
  // Each create-always open (create, open with O_TRUNC, cut to length 0) of
  // a file whose name starts with TruncatePrefix takes this many ms more.
  int TruncateDelayMs = 0;
  std::string TruncatePrefix = "trim_";
  // Every NthDelayEvery-th write request to WriteMatch at an offset that is a
  // multiple of NthDelayAlign (an -iosize) takes NthDelayMs more, over all
  // its opens; the log says "nth delay: <offset>". 0: none.
  int NthDelayMs = 0;
  int NthDelayEvery = 100;
  long long NthDelayAlign = 4096;
};

class TSlowFs {
 public:
  // ATempDir: the test's own folder; nothing outside it is touched.
  TSlowFs(const std::string& ATempDir, const TSlowFsOptions& AOptions = {});
  // Unmounts, ends the fixture process and removes the folders, always.
  ~TSlowFs();
  TSlowFs(const TSlowFs&) = delete;
  TSlowFs& operator=(const TSlowFs&) = delete;

  // False when the file system could not be had (not built, no /dev/fuse, mount
  // refused): Reason() tells why, for GTEST_SKIP.
  bool Available() const { return FAvailable; }
  const std::string& Reason() const { return FReason; }
  const std::string& MountPoint() const { return FMountPoint; }
  const std::string& BackingDir() const { return FBackingDir; }
  // What the fixture process printed so far.
  std::string Log() const;
  // The log's lines that start with APrefix, each with its line end (libfuse
  // may add lines of its own).
  std::string LogLines(const std::string& APrefix) const;
  // Waits up to ASeconds for ALine among the fixture's lines.
  bool WaitForLogLine(const std::string& ALine, double ASeconds) const;
  // A power cut of the volatile cache; true once the fixture has made it.
  // ALoseFlushed: the drive also loses the flushed block at CutLosesAt.
  bool Cut(bool ALoseFlushed = false);
  // Lets the held operations go on, and those after them pass.
  void Release();

 private:
  bool Mounted() const;
  bool WaitForMount();
  void Stop();

  std::string FMountPoint;
  std::string FBackingDir;
  std::string FLogPath;
  std::string FGatePath;
  pid_t FPid = -1;
  int FCuts = 0;
  bool FAvailable = false;
  std::string FReason;
};
