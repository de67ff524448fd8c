#pragma once

// Counts the file system changes this process makes below a folder (files
// opened for writing, renames, links, deletions, new folders) through the C
// library. After the change numbered stopAfter it writes "K\n" to standard
// output and waits to be killed; 0 never stops.
namespace fileops {
void arm(const char *root, int stopAfter);
int count();
} // namespace fileops

// Logs, instead of counting, every change below root to logPath, one line
// each, with what a power-cut replay needs: the data written and to which
// open file, the syncs and the name changes. Every open file gets a number
// ("h"), as the kernel's inode would be told apart; names relative to a
// folder's descriptor are logged as full paths:
//   O h flags existed path     an open below root (existed: 1 or 0)
//   W h offset hex             bytes written at offset
//   X h size                   the file cut to size
//   S h                        fsync or fdatasync
//   F                          syncfs
//   M path / U path / D path   mkdir, unlink, rmdir
//   R from to                  rename
//   E one other                two names traded (RENAME_EXCHANGE)
//   L h to                     an open file (O_TMPFILE) linked in
//   H from to                  a second name for a file (link)
//   N text                     a note of the process's own (fileops::note)
// Copies inside the kernel (sendfile, copy_file_range) into a logged file
// are refused, so that the caller writes the bytes itself.
namespace fileops {
void record(const char *root, const char *logPath);
// Logs the note where the process is among its changes (nothing when not
// recording), so that a replay knows what it had done before each cut.
void note(const char *text);
} // namespace fileops
