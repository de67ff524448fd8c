#pragma once

// Counts the file system changes this process makes below a folder (files
// opened for writing, renames, links, deletions, new folders) through the C
// library. After the change numbered stopAfter it writes "K\n" to standard
// output and waits to be killed; 0 never stops.
namespace fileops {
void arm(const char *root, int stopAfter);
int count();
} // namespace fileops
